window["__all_fonts_js_version__"] = 2;

window["__fonts_files"] = [
"arial.ttf"
];

window["__fonts_infos"] = [
["Arial",0,0,-1,-1,-1,-1,-1,-1]
];

window["__fonts_ranges"] = [
1,0
];

window["g_fonts_selection_bin"] = "AAAAAA==";
