// The two built-in files of every plug-in page scheme: the page bridge (/_korbel/sdk.js), which lets a page ask
// the main window for tools, calls and its context through window messages, and the base style sheet
// (/_korbel/ui.css), which follows the main window's design.
#pragma once

#include <string_view>

namespace korbel::pluginseiten {

inline constexpr std::string_view kBruecke = R"JS((function () {
  "use strict";
  var host = new URLSearchParams(location.search).get("host");
  var imRahmen = window.parent && window.parent !== window;
  var offen = new Map();
  var MASSE = ["rowPy", "colPx", "secGap", "sideW", "fsList"];
  function marke() {
    if (crypto.randomUUID) return crypto.randomUUID();
    var b = crypto.getRandomValues(new Uint8Array(16));
    return Array.prototype.map.call(b, function (x) { return (x + 256).toString(16).slice(1); }).join("");
  }
  function anfrage(art, name, argumente) {
    return new Promise(function (ja, nein) {
      if (!host || !imRahmen) { nein(new Error("Bitte in Vexo Pavon öffnen.")); return; }
      var m = marke();
      var uhr = setTimeout(function () {
        offen.delete(m);
        nein(new Error("Vexo Pavon antwortet nicht."));
      }, 330000);
      offen.set(m, { ja: ja, nein: nein, uhr: uhr });
      window.parent.postMessage({ korbel: 1, marke: m, art: art, name: name, argumente: argumente }, host);
    });
  }
  function design(d) {
    if (!d || typeof d !== "object") return;
    var wurzel = document.documentElement;
    var farben = d.farben && typeof d.farben === "object" ? d.farben : {};
    Object.keys(farben).forEach(function (k) {
      var v = farben[k];
      if (/^[A-Za-z0-9]+$/.test(k) && typeof v === "string" && CSS.supports("color", v)) wurzel.style.setProperty("--" + k, v);
    });
    var masse = d.masse && typeof d.masse === "object" ? d.masse : {};
    Object.keys(masse).forEach(function (k) {
      var v = masse[k];
      if (MASSE.indexOf(k) < 0 || typeof v !== "string") return;
      var t = /^(\d+(?:\.\d+)?)px$/.exec(v);
      if (t && parseFloat(t[1]) <= 500) wurzel.style.setProperty("--" + k, v);
    });
    wurzel.style.colorScheme = d.theme === "light" ? "light" : "dark";
  }
  window.addEventListener("message", function (e) {
    if (e.source !== window.parent || e.origin !== host) return;
    var d = e.data;
    if (!d || typeof d !== "object") return;
    if (d.art === "korbel-design") { design(d); return; }
    if (d.korbel !== 1) return;
    var w = offen.get(d.marke);
    if (!w) return;
    offen.delete(d.marke);
    clearTimeout(w.uhr);
    if (d.ok === true) w.ja(d.wert); else w.nein(new Error(String(d.fehler)));
  });
  function ansicht() { anfrage("ansicht").then(design, function () {}); }
  window.KORBEL = Object.freeze({
    version: 1,
    werkzeuge: function () { return anfrage("werkzeuge"); },
    rufen: function (name, argumente) { return anfrage("rufen", name, argumente === undefined ? {} : argumente); },
    kontext: function () { return anfrage("kontext"); }
  });
  ansicht();
  window.addEventListener("load", ansicht);
})();
)JS";

inline constexpr std::string_view kGrundstil =
    R"CSS(@font-face{font-family:"Vexo Pavon";src:url(/_korbel/font.woff2) format("woff2");font-weight:400;font-display:swap}
:root{font-size:14px;line-height:1.5;font-family:"Vexo Pavon",system-ui,sans-serif;color:var(--fg,#eee);background:var(--bg0,#15161a);color-scheme:dark}
*{box-sizing:border-box}
body{margin:0;color:var(--fg,#eee);background:var(--bg0,#15161a)}
main{padding:var(--secGap,16px) var(--colPx,14px)}
button,input,select,textarea{font:inherit;color:inherit}
button,.korbel-button{border:1px solid var(--bdS,#333);border-radius:7px;background:var(--bg2,#222);color:var(--fg2,#ccc);padding:6px 12px;cursor:pointer}
button:hover{background:var(--hover,#333);color:var(--fg,#fff)}
button:disabled{opacity:.5;cursor:default}
button:focus-visible,input:focus-visible{outline:2px solid var(--ac,#9480ee);outline-offset:2px}
input,select,textarea{background:var(--bg1,#222);border:1px solid var(--bd,#444);border-radius:6px;padding:8px}
a{color:var(--ac,#9480ee)}
h1{font-size:20px}
h2{font-size:16px}
p{color:var(--fg2,#ccc)}
.korbel-card{background:var(--bg1,#222);border:1px solid var(--bdS,#333);border-radius:8px;padding:var(--secGap,16px)}
.korbel-row{padding:var(--rowPy,11px) var(--colPx,14px);font-size:var(--fsList,13.5px);border-bottom:1px solid var(--bdS,#333)}
.korbel-actions{display:flex;flex-wrap:wrap;gap:8px}
[hidden]{display:none!important}
)CSS";

}  // namespace korbel::pluginseiten
