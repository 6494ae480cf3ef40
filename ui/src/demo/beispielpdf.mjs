// A one-page PDF with one line of text, its cross-reference offsets computed: the demo's sample PDF and the test
// document of the preview's end-to-end test (plain JavaScript so that both can import it).

/** @param {string} zeile @returns {string} the PDF as Latin-1 text */
export function beispielPdf(zeile) {
  const strom = `BT /F1 18 Tf 72 720 Td (${zeile.replace(/[()\\]/g, "\\$&")}) Tj ET`;
  const objekte = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${strom.length} >>\nstream\n${strom}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  let pdf = "%PDF-1.4\n";
  const stellen = objekte.map((o, i) => {
    const s = pdf.length;
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return s;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objekte.length + 1}\n0000000000 65535 f \n`;
  for (const s of stellen) pdf += `${String(s).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objekte.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}
