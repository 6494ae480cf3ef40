// The tooltip layer: any element with a `data-tip` text shows it after 420 ms of hovering.
import { useEffect, useRef, useState } from "react";
import { useImFenster } from "./imFenster";

export const VERZOEGERUNG_MS = 420;
const ABSTAND = 8;
const RAND = 168;
const PLATZ_UNTEN = 34;

export interface TipLage {
  x: number;
  y: number;
  seite: "rechts" | "unten" | "oben";
}

/** Where a tip stands for an element's box: right of it, else below it (above when too little room remains). */
export function tipLage(box: DOMRect, seite: string | null, fensterBreite: number, fensterHoehe: number): TipLage {
  if (seite === "rechts") return { x: box.right + ABSTAND, y: box.top + box.height / 2, seite: "rechts" };
  const mitte = box.left + box.width / 2;
  const x = Math.min(Math.max(mitte, RAND), Math.max(RAND, fensterBreite - RAND));
  if (fensterHoehe - box.bottom < PLATZ_UNTEN) return { x, y: box.top - ABSTAND, seite: "oben" };
  return { x, y: box.bottom + ABSTAND, seite: "unten" };
}

export function TooltipSchicht() {
  const [tip, setTip] = useState<{ text: string; lage: TipLage } | null>(null);
  const uhr = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ref = useImFenster<HTMLDivElement>();

  useEffect(() => {
    const weg = () => {
      if (uhr.current) clearTimeout(uhr.current);
      uhr.current = null;
      setTip(null);
    };
    const ueber = (e: MouseEvent) => {
      const el = (e.target as Element | null)?.closest?.("[data-tip]") as HTMLElement | null;
      if (!el) return weg();
      const text = el.getAttribute("data-tip") ?? "";
      if (uhr.current) clearTimeout(uhr.current);
      uhr.current = setTimeout(() => {
        if (!el.isConnected || text === "") return;
        const lage = tipLage(el.getBoundingClientRect(), el.getAttribute("data-tip-seite"), window.innerWidth, window.innerHeight);
        setTip({ text, lage });
      }, VERZOEGERUNG_MS);
    };
    document.addEventListener("mouseover", ueber);
    document.addEventListener("mousedown", weg, true);
    window.addEventListener("blur", weg);
    return () => {
      document.removeEventListener("mouseover", ueber);
      document.removeEventListener("mousedown", weg, true);
      window.removeEventListener("blur", weg);
      if (uhr.current) clearTimeout(uhr.current);
    };
  }, []);

  if (!tip) return null;
  const { x, y, seite } = tip.lage;
  const transform = seite === "rechts" ? "translateY(-50%)" : seite === "oben" ? "translate(-50%, -100%)" : "translateX(-50%)";
  return (
    <div ref={ref} className="tip" role="tooltip" style={{ left: x, top: y, transform }}>
      {tip.text}
    </div>
  );
}
