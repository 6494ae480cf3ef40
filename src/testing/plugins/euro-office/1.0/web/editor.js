// A stand-in for the document editor: shows the session's document as text, saves the text back as the
// result, and speaks the editor window's messages.
(function () {
  "use strict";
  const q = new URLSearchParams(location.search);
  const schluessel = q.get("schluessel") || "";
  const name = q.get("name") || "";
  const text = document.getElementById("text");
  const kopf = document.getElementById("kopf");
  const melden = (nachricht) => parent.postMessage(Object.assign({ quelle: "korbel-editor" }, nachricht), "*");

  Promise.all([
    fetch("../dokument/" + encodeURIComponent(schluessel)).then((r) => {
      if (!r.ok) return r.text().then((t) => Promise.reject(new Error(t)));
      return r.text();
    }),
    fetch("../sdkjs/common/AllFonts.js").then((r) => r.text()),
  ]).then(([inhalt, schriften]) => {
    text.value = inhalt;
    const dateien = (schriften.match(/__fonts_files"\] = \[([\s\S]*?)\];/) || ["", ""])[1].split("\n").filter((z) => z.trim());
    kopf.textContent = name + " · " + dateien.length + " Schriftdateien";
    kopf.dataset.schriften = String(dateien.length);
    melden({ art: "offen" });
  }, (e) => {
    kopf.textContent = String(e.message || e);
    melden({ art: "fehler", wo: "Laden", text: String(e.message || e) });
  });

  window.addEventListener("message", (e) => {
    if (e.source !== parent) return;
    const d = e.data || {};
    if (d.art === "speichern") {
      const bytes = new TextEncoder().encode(text.value);
      fetch("../ergebnis/" + encodeURIComponent(schluessel), { method: "POST", body: bytes }).then((r) => {
        if (r.status === 204) return melden({ art: "gespeichert", groesse: bytes.length });
        return r.text().then((t) => melden({ art: "fehler", wo: "Speichern", text: t }));
      }, (f) => melden({ art: "fehler", wo: "Speichern", text: String(f) }));
    } else if (d.art === "ki-lesen") {
      const s = text.selectionStart, ende = text.selectionEnd;
      melden({ art: "ki-text", text: s !== ende ? text.value.slice(s, ende) : text.value, woher: s !== ende ? "auswahl" : "dokument" });
    } else if (d.art === "ki-ersetzen") {
      const s = text.selectionStart, ende = text.selectionEnd;
      text.value = s !== ende ? text.value.slice(0, s) + d.text + text.value.slice(ende) : d.text;
      melden({ art: "ki-ersetzt" });
    }
  });
})();
