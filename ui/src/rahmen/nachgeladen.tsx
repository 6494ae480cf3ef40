// Parts of the page that are chunks of their own: the first frame waits only for what it draws. Every chunk made
// here is fetched once the first frame is drawn (`allesVorladen`); a part mounted after its chunk is there renders
// at once, without passing through its loading state.
import { lazy, Suspense, useState, type ComponentType } from "react";

const vorzuladen: (() => Promise<unknown>)[] = [];

/** A part loaded from `laden`; `holen` fetches its chunk ahead (a failed fetch is tried again when it mounts). */
export function nachgeladen<P extends object>(laden: () => Promise<{ default: ComponentType<P> }>) {
  let geladen: ComponentType<P> | null = null;
  const holen = () =>
    laden().then((m) => {
      geladen = m.default;
      return m;
    });
  const Spaeter = lazy(holen);
  function Bildschirm(p: P) {
    // Chosen once per mount: a part never changes its element type (and loses its state) while it shows.
    const [Fertig] = useState(() => geladen);
    return Fertig ? <Fertig {...p} /> : <Spaeter {...p} />;
  }
  vorzuladen.push(holen);
  return { Bildschirm, holen };
}

/** A dialog or panel from its own chunk: nothing shows in the frame or two until the chunk is there. */
export function nachgeladenerDialog<P extends object>(laden: () => Promise<{ default: ComponentType<P> }>): ComponentType<P> {
  const { Bildschirm } = nachgeladen(laden);
  return (p: P) => (
    <Suspense fallback={null}>
      <Bildschirm {...p} />
    </Suspense>
  );
}

/** Fetches every chunk made by `nachgeladen` (after the first frame); settles once each fetch has. */
export async function allesVorladen(): Promise<void> {
  await Promise.allSettled(vorzuladen.map((holen) => holen()));
}
