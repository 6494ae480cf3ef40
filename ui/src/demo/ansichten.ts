// Sample answers of the viewer commands in demo mode, chosen by the name's ending the same way for all three
// reading calls.

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

/** A one-page PDF with one line of text, built with correct offsets. */
export function beispielPdf(zeile: string): string {
  const strom = `BT /F1 18 Tf 72 720 Td (${zeile.replace(/[()\\]/g, "\\$&")}) Tj ET`;
  const objekte = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${strom.length} >>\nstream\n${strom}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let pdf = "%PDF-1.4\n";
  const stellen: number[] = [];
  objekte.forEach((o, i) => {
    stellen.push(pdf.length);
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objekte.length + 1}\n0000000000 65535 f \n`;
  for (const s of stellen) pdf += `${String(s).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objekte.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

const endet = (name: string, ...e: string[]) => e.some((x) => name.trim().toLowerCase().endsWith(x));
const lauf = (text: string, fett = false) => (fett ? { text, fett: true } : { text });

export function beispielAnsicht(name: string): unknown {
  if (endet(name, ".txt")) {
    return { art: "klartext", name, klartext: { text: `Attrappe: der Inhalt von „${name}“.\nZweite Zeile.`, kodierung: "UTF-8", warnungen: [] } };
  }
  if (endet(name, ".mp4", ".m4v", ".webm", ".ogv", ".mov")) {
    return { art: "video", name, video: { art: "video/webm", daten: "GkXfow==", bytes: 4, url: "" } };
  }
  if (endet(name, ".pdf")) {
    const pdf = beispielPdf(`Attrappe: ${name}`);
    return { art: "pdf", name, pdf: { daten: btoa(pdf), bytes: pdf.length } };
  }
  if (endet(name, ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp")) {
    return { art: "bild", name, bild: { art: "image/png", daten: PNG, bytes: 70 } };
  }
  if (endet(name, ".xlsx", ".xlsm")) {
    return {
      art: "mappe",
      name,
      mappe: {
        blaetter: [
          { name: "Umsatz", zeilen: [[{ text: "Monat" }, { text: "Betrag" }], [{ text: "Januar" }, { text: "1200", zahl: true }], [{ text: "Februar" }, { text: "1350", zahl: true }], [{ text: "Summe" }, { text: "2550", zahl: true, formel: true }]] },
          { name: "Notizen", zeilen: [[{ text: "Stand" }, { text: "15.01.2024" }]] },
        ],
        warnungen: [{ art: "formeln", anzahl: 1, text: "Die Mappe enthält Formeln. Gezeigt wird der zuletzt gespeicherte Wert — gerechnet wird hier nicht." }],
      },
    };
  }
  return {
    art: "text",
    name,
    dokument: {
      bloecke: [
        { art: "absatz", stil: { art: "ueberschrift", grad: 1 }, laeufe: [lauf("Protokoll der Sitzung")] },
        { art: "absatz", stil: { art: "standard" }, laeufe: [lauf("Anwesend: "), lauf("alle", true), lauf(".")] },
        { art: "tabelle", zeilen: [[{ absaetze: [{ stil: { art: "standard" }, laeufe: [lauf("Punkt")] }] }, { absaetze: [{ stil: { art: "standard" }, laeufe: [lauf("Beschluss")] }] }]] },
        { art: "absatz", stil: { art: "liste", tiefe: 0, nummeriert: false }, laeufe: [lauf("Haushalt genehmigt")] },
        { art: "absatz", stil: { art: "liste", tiefe: 1, nummeriert: false }, laeufe: [lauf("Rücklage erhöht")] },
      ],
      warnungen: [{ art: "makros", anzahl: 1, text: "Das Dokument enthält Makros. Vexo Pavon führt sie nicht aus und liest sie nicht — gezeigt wird nur der Text." }],
    },
  };
}
