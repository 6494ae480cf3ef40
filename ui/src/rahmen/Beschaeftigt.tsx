// The busy overlay: a long operation announced by a screen shows a modal card after 350 ms.
import { useCallback, useRef, useState } from "react";

export const BESCHAEFTIGT_MS = 350;

export function useBeschaeftigt() {
  const aktuell = useRef<{ text: string } | null>(null);
  const [zeigen, setZeigen] = useState<string | null>(null);

  const beschaeftigt = useCallback((text: string) => {
    const marke = { text };
    aktuell.current = marke;
    setZeigen(null);
    const uhr = setTimeout(() => {
      if (aktuell.current === marke) setZeigen(text);
    }, BESCHAEFTIGT_MS);
    return () => {
      clearTimeout(uhr);
      if (aktuell.current?.text === text) {
        aktuell.current = null;
        setZeigen(null);
      }
    };
  }, []);

  const karte = zeigen === null ? null : (
    <div className="schleier" role="alertdialog" aria-busy="true">
      <div className="karte beschaeftigt">
        <span className="drehen" aria-hidden="true" />
        <strong>{zeigen}</strong>
        <p>Das kann bei einem grossen Postfach eine Weile dauern. Bitte nicht schliessen.</p>
      </div>
    </div>
  );
  return { beschaeftigt, karte };
}
