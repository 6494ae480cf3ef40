export function beispielPdf(zeile: string): string;
