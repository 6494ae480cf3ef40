// Splits the text of a <style> block into its top-level statements, so that each rule can be parsed on
// its own and a rule the browser's parser drops without a word can be named in the import report.

export interface StilAnweisung {
  /** The statement's text before its block (selector or at-rule head), trimmed; an at-rule without block whole. */
  kopf: string;
  /** The whole statement as written. */
  text: string;
}

export function stilAnweisungen(quelle: string): StilAnweisung[] {
  const aus: StilAnweisung[] = [];
  let tiefe = 0;
  let anfang = 0;
  let kopfEnde = -1;
  let i = 0;
  const fertig = (ende: number, kopfBis: number) => {
    const text = quelle.slice(anfang, ende);
    const kopf = quelle.slice(anfang, kopfBis).replace(/\/\*[\s\S]*?\*\//g, " ").replace(/\s+/g, " ").trim();
    if (kopf !== "" || text.trim() !== "") aus.push({ kopf, text });
    anfang = ende;
    kopfEnde = -1;
  };
  while (i < quelle.length) {
    const z = quelle[i]!;
    if (z === "/" && quelle[i + 1] === "*") {
      const ende = quelle.indexOf("*/", i + 2);
      i = ende < 0 ? quelle.length : ende + 2;
      continue;
    }
    if (z === '"' || z === "'") {
      i++;
      while (i < quelle.length && quelle[i] !== z && quelle[i] !== "\n") i += quelle[i] === "\\" ? 2 : 1;
      i++;
      continue;
    }
    // The markers of an HTML comment around a style block are no part of any rule.
    if (tiefe === 0 && (quelle.startsWith("<!--", i) || quelle.startsWith("-->", i))) {
      const laenge = quelle.startsWith("<!--", i) ? 4 : 3;
      if (quelle.slice(anfang, i).trim() === "") anfang = i + laenge;
      i += laenge;
      continue;
    }
    if (z === "{") {
      if (tiefe === 0) kopfEnde = i;
      tiefe++;
    } else if (z === "}") {
      if (tiefe > 0) tiefe--;
      if (tiefe === 0) fertig(i + 1, kopfEnde < 0 ? i : kopfEnde);
    } else if (z === ";" && tiefe === 0) {
      fertig(i + 1, i);
    }
    i++;
  }
  if (anfang < quelle.length) fertig(quelle.length, kopfEnde < 0 ? quelle.length : kopfEnde);
  return aus.filter((a) => a.kopf !== "" || a.text.replace(/\/\*[\s\S]*?\*\//g, "").trim() !== "");
}
