// The print sheet: a whole document printed from a hidden, sandboxed frame of the page, so that
// printing needs no second window and the printed content runs nothing.

const NICHT_BEREIT = "Dieses Fenster kann nicht drucken.";

/** Prints `doc` (a complete HTML document); rejects with a German text when the frame does not load. */
export async function druckblattDrucken(doc: string): Promise<void> {
  const f = document.createElement("iframe");
  f.setAttribute("sandbox", "allow-same-origin allow-modals");
  f.style.position = "fixed";
  f.style.width = "0";
  f.style.height = "0";
  f.style.border = "0";
  f.srcdoc = doc;
  document.body.append(f);
  try {
    await new Promise<void>((ok, fehl) => {
      f.onload = () => ok();
      setTimeout(() => fehl(NICHT_BEREIT), 5000);
    });
    const w = f.contentWindow;
    if (!w) throw NICHT_BEREIT;
    w.print();
  } finally {
    setTimeout(() => f.remove(), 1000);
  }
}
