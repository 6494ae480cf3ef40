// The quote of a reply or forward whose message is stored cut: whether it lacks text, and the quote of the whole
// message, which takes its place only while the user has not changed it.
import type { MessageDetailDto } from "../api";
import { htmlReinigen } from "./html";
import { vorbelegen, type Modus } from "./verfassen-logik";

const ZITAT = "[data-zarn-zitat]";

/**
 * Whether a reply's or forward's quote of the message lacks part of it: its stored copy came cut and its note says
 * more is missing than recipients (a cut list is named "An: 4.995 von 50.000 Empfängern"; the note above the
 * address lines speaks of those). A note in a wording not known here counts as a cut text.
 */
export function zitatUnvollstaendig(modus: Modus, m: MessageDetailDto | null): boolean {
  if (!m?.hinweis || modus === "entwurf") return false;
  const strich = m.hinweis.indexOf(" — ");
  const was = strich < 0 ? m.hinweis : m.hinweis.slice(strich + 3);
  return was.replace(/\b(An|Cc|Bcc): [\d.]+ von [\d.]+ Empfängern/g, "").replace(/[\s;.]/g, "") !== "";
}

/** The quote the prefill of `modus` makes of `m`, as the editing area holds it (through the HTML filter). */
export function zitatVon(modus: Modus, m: MessageDetailDto): string | null {
  const d = document.createElement("div");
  d.innerHTML = htmlReinigen(vorbelegen(modus, m, "").html);
  return d.querySelector(ZITAT)?.outerHTML ?? null;
}

/**
 * Puts the quote of the whole message `ganz` in place of the editing area's quote when that is still exactly the
 * quote of the cut copy `gekuerzt`; answers whether it did. What the user typed or changed is never replaced.
 */
export function zitatErsetzen(editor: HTMLElement, modus: Modus, gekuerzt: MessageDetailDto, ganz: MessageDetailDto): boolean {
  const da = editor.querySelector(ZITAT);
  const neu = zitatVon(modus, ganz);
  if (!da || neu === null || da.outerHTML !== zitatVon(modus, gekuerzt)) return false;
  da.outerHTML = neu;
  return true;
}

/** Puts the quote of the whole message below the editing area's own quote (or at the end when there is none). */
export function zitatAnfuegen(editor: HTMLElement, modus: Modus, ganz: MessageDetailDto) {
  const neu = zitatVon(modus, ganz);
  if (neu === null) return;
  const da = editor.querySelector(ZITAT);
  if (da) da.insertAdjacentHTML("afterend", neu);
  else editor.insertAdjacentHTML("beforeend", neu);
}
