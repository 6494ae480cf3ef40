// The keys of a context menu: the arrows move among its entries (into an open submenu too), → opens a submenu and
// ← closes it again, Pos1 and Ende go to the first and last entry, Escape closes the menu.
import type { KeyboardEvent } from "react";

/** The entries of a menu that take a key, in their order on screen. */
export function menueEintraege(menue: HTMLElement): HTMLElement[] {
  return Array.from(menue.querySelectorAll<HTMLElement>("button:not(:disabled), input:not(:disabled)"));
}

/** Puts the focus on the menu's first entry (a menu opened from the keyboard). */
export function menueFokussieren(menue: HTMLElement | null): void {
  if (menue) menueEintraege(menue)[0]?.focus();
}

/** Handles a key pressed inside the menu `e.currentTarget`; `schliessen` closes it (Escape). */
export function menueTaste(e: KeyboardEvent<HTMLElement>, schliessen: () => void): void {
  const menue = e.currentTarget;
  const eintraege = menueEintraege(menue);
  const jetzt = document.activeElement as HTMLElement | null;
  const i = jetzt ? eintraege.indexOf(jetzt) : -1;
  // A key the menu takes goes no further: the list's own arrow keys would move the open message behind it.
  const gehe = (j: number) => {
    e.preventDefault();
    e.stopPropagation();
    eintraege[(j + eintraege.length) % eintraege.length]?.focus();
  };
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    schliessen();
  } else if (e.key === "ArrowDown") gehe(i + 1);
  else if (e.key === "ArrowUp") gehe(i < 0 ? -1 : i - 1);
  else if (e.key === "Home") gehe(0);
  else if (e.key === "End") gehe(-1);
  else if (e.key === "ArrowRight" && jetzt?.getAttribute("aria-expanded") === "false") {
    e.preventDefault();
    e.stopPropagation();
    jetzt.click();
    // The submenu is drawn with the next frame; its first entry then takes the focus.
    requestAnimationFrame(() => {
      const unter = jetzt.nextElementSibling;
      if (unter instanceof HTMLElement && !unter.matches("[role=menuitem]")) menueFokussieren(unter);
    });
  } else if (e.key === "ArrowLeft" && jetzt && jetzt.closest(".untermenue")) {
    const oben = jetzt.closest(".untermenue")?.previousElementSibling;
    if (oben instanceof HTMLElement && oben.getAttribute("aria-expanded") === "true") {
      e.preventDefault();
      e.stopPropagation();
      oben.focus();
      oben.click();
    }
  }
}
