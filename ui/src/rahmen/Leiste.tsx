// The left rail: entries in the user's order, new-document buttons, the assistant's launcher and the settings.
import type { ReactNode } from "react";
import { MODULE, beitragsEintrag, istLinie, type Ansicht, type Beitrag, type ModulId } from "./navigation";

interface Props {
  eintraege: string[];
  beitraege: Beitrag[];
  aktiv: Ansicht;
  pluginAktiv: { plugin: string; beitrag: string } | null;
  namen: boolean;
  vorlagen: readonly { endung: string; icon: string; label: string; tip: string }[];
  updateDa: boolean;
  waehlen(a: Ansicht): void;
  neuesDokument(endung: string): void;
  /** The assistant's launcher, directly above the settings. */
  chatKnopf: ReactNode;
}

export function Leiste(p: Props) {
  return (
    <nav className={`leiste${p.namen ? " mit-namen" : ""}`} aria-label="Module">
      {p.eintraege.map((e) => {
        if (istLinie(e)) return <hr key={e} className="leiste-linie" data-eintrag={e} />;
        const modul = MODULE.find((m) => m.id === e);
        if (modul)
          return (
            <button
              key={e}
              className={`leiste-knopf${p.aktiv === modul.id ? " aktiv" : ""}`}
              data-eintrag={e}
              data-tip={modul.titel}
              data-tip-seite="rechts"
              aria-label={modul.titel}
              onClick={() => p.waehlen(modul.id as ModulId)}
            >
              <i className={`ph${p.aktiv === modul.id ? "-fill" : ""} ${modul.icon}`} aria-hidden="true" />
              {p.namen && <span>{modul.label}</span>}
            </button>
          );
        const b = p.beitraege.find((x) => beitragsEintrag(x) === e);
        if (!b) return null;
        const aktiv = p.pluginAktiv?.plugin === b.plugin && p.pluginAktiv.beitrag === b.id;
        return (
          <button
            key={e}
            className={`leiste-knopf${aktiv ? " aktiv" : ""}`}
            data-eintrag={e}
            data-tip={`${b.titel} · ${b.pluginName}`}
            data-tip-seite="rechts"
            onClick={() =>
              window.dispatchEvent(new CustomEvent("korbel-plugin-oeffnen", { detail: { plugin: b.plugin, beitrag: b.id, kontext: null } }))
            }
          >
            <i className={`ph ph-${b.icon}`} aria-hidden="true" />
            {p.namen && <span>{b.titel.toUpperCase()}</span>}
          </button>
        );
      })}
      {p.vorlagen.length > 0 && <hr className="leiste-linie" />}
      {p.vorlagen.map((v) => (
        <button key={v.endung} className="leiste-knopf neu" data-tip={v.tip} data-tip-seite="rechts" onClick={() => p.neuesDokument(v.endung)}>
          <i className={`ph ${v.icon}`} aria-hidden="true" />
          <b className="plus">+</b>
          {p.namen && <span>{v.label.toUpperCase()}</span>}
        </button>
      ))}
      <div className="leiste-fuss">
        {p.chatKnopf}
        <button
          className={`leiste-knopf${p.aktiv === "einstellungen" ? " aktiv" : ""}`}
          data-eintrag="einstellungen"
          data-tip={p.updateDa ? "Einstellungen – Update verfügbar" : "Einstellungen"}
          data-tip-seite="rechts"
          aria-label={p.updateDa ? "Einstellungen – Update verfügbar" : "Einstellungen"}
          onClick={() => p.waehlen("einstellungen")}
        >
          <i className="ph ph-gear-six" aria-hidden="true" />
          {p.updateDa && <b className="punkt" />}
        </button>
      </div>
    </nav>
  );
}
