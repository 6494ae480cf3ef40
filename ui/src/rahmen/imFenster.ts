// Keeps a floating element (menu, panel, tooltip) inside the window: after each drawing it is measured and, where
// it runs over an edge, moved back in. Menus that grow (a submenu opens) are measured again on their next drawing.
import { useLayoutEffect, useRef } from "react";

const RAND = 4;

/** The shift that brings a box inside a window of the given size, keeping a margin of RAND pixels. */
export function verschiebung(box: { left: number; top: number; right: number; bottom: number }, breite: number, hoehe: number): { dx: number; dy: number } {
  const achse = (anfang: number, ende: number, platz: number) => {
    if (ende > platz - RAND) return Math.max(RAND - anfang, platz - RAND - ende);
    if (anfang < RAND) return RAND - anfang;
    return 0;
  };
  return { dx: achse(box.left, box.right, breite), dy: achse(box.top, box.bottom, hoehe) };
}

export function imFensterHalten(el: HTMLElement | null): void {
  if (!el) return;
  el.style.translate = "";
  const { dx, dy } = verschiebung(el.getBoundingClientRect(), window.innerWidth, window.innerHeight);
  if (dx !== 0 || dy !== 0) el.style.translate = `${dx}px ${dy}px`;
}

/** A ref for a floating element that stays inside the window. */
export function useImFenster<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useLayoutEffect(() => imFensterHalten(ref.current));
  return ref;
}
