// The top bar: logo, product name, module badge, search field, assistant switch, plug-in buttons,
// feedback and view options.
import type { Beitrag } from "./navigation";

interface Props {
  titel: string;
  edition: "office" | "ai";
  assistentAn: boolean;
  beitraege: Beitrag[];
  paletteOeffnen(): void;
  assistentUmschalten(): void;
  rueckmeldung(): void;
  ansicht(): void;
}

/** A badge cut to "…" names the whole text in its tip (set as the pointer comes, before the tip layer looks). */
function ganzerNameAlsTip(e: { currentTarget: HTMLElement }) {
  const el = e.currentTarget;
  if (el.scrollWidth > el.clientWidth) el.setAttribute("data-tip", el.textContent ?? "");
  else el.removeAttribute("data-tip");
}

export function assistentTitel(an: boolean, edition: "office" | "ai"): string {
  if (an) return "Assistent ausblenden";
  return edition === "office" ? "Pavon fragen" : "Assistent einblenden";
}

export function Kopfleiste(p: Props) {
  const oeffnen = (b: Beitrag) =>
    window.dispatchEvent(new CustomEvent("korbel-plugin-oeffnen", { detail: { plugin: b.plugin, beitrag: b.id, kontext: null } }));
  return (
    <header className="kopf">
      <img className="logo" src="/vexo-pavon.png" alt="" width={22} height={22} />
      <span className="produkt">Vexo Pavon</span>
      <span className="abzeichen" data-testid="abzeichen" onPointerEnter={ganzerNameAlsTip}>
        {p.titel}
      </span>
      <button className="suchfeld" onClick={p.paletteOeffnen} data-testid="suchfeld">
        <i className="ph ph-magnifying-glass" aria-hidden="true" />
        <span>Suchen oder Befehl eingeben</span>
        <kbd>Strg K</kbd>
      </button>
      <div className="kopf-rechts">
        <button
          className={`kopf-knopf${p.assistentAn ? " an" : ""}`}
          data-tip={assistentTitel(p.assistentAn, p.edition)}
          aria-label={assistentTitel(p.assistentAn, p.edition)}
          onClick={p.assistentUmschalten}
        >
          <i className={`ph${p.assistentAn ? "-fill" : ""} ph-sparkle`} aria-hidden="true" />
        </button>
        {p.beitraege.map((b) => (
          <button key={`${b.plugin}:${b.id}`} className="kopf-knopf" data-tip={`${b.titel} · ${b.pluginName}`} onClick={() => oeffnen(b)}>
            <i className={`ph ph-${b.icon}`} aria-hidden="true" />
          </button>
        ))}
        <button className="kopf-knopf" data-tip="Rückmeldung geben" aria-label="Rückmeldung geben" onClick={p.rueckmeldung}>
          <i className="ph ph-chat-dots" aria-hidden="true" />
        </button>
        <button className="kopf-knopf" data-tip="Ansicht" aria-label="Ansicht" onClick={p.ansicht}>
          <i className="ph ph-sliders-horizontal" aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
