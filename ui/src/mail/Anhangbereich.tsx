// The compose screen's attachment area: the user's own attachments, then those a forward or the document editor
// hands over, each with its fetch state; below them the store's complaint, each item's complaint and the
// take-over error line. The area shows as soon as any of these is there — a store that is still looking up the
// attachment list has no items yet, only its complaint.
import type { UebernahmeAnhangDto, UebernahmeStandDto } from "../api";
import { UEBERNAHME_ZUSTAND, anhangGroesse, type EigenerAnhang } from "./verfassen-logik";

export const ERNEUT = "Noch einmal versuchen";
export const NICHT_MITSCHICKEN = "Nicht mitschicken — die Nachricht geht dann ohne ihn hinaus";

export interface AnhangbereichProps {
  eigene: EigenerAnhang[];
  entfernen(i: number): void;
  stand: UebernahmeStandDto | null;
  /** The take-over error line. */
  fehler: string | null;
  erneut(): void;
  verwerfen(anhang: string): void;
}

export function Anhangbereich({ eigene, entfernen, stand, fehler, erneut, verwerfen }: AnhangbereichProps) {
  const uebernommen = stand?.anhaenge ?? [];
  if (eigene.length === 0 && uebernommen.length === 0 && !stand?.klage && !fehler) return null;
  return (
    <div className="anhaenge">
      {eigene.map((a, i) => (
        <span key={`${a.name}-${i}`} className="anhang">
          <i className="ph ph-paperclip" /> {a.name} <small>{anhangGroesse(a.groesse)}</small>
          <button aria-label={`${a.name} entfernen`} onClick={() => entfernen(i)}>
            ×
          </button>
        </span>
      ))}
      {uebernommen.map((a) => (
        <UebernommenerAnhang key={a.anhang} a={a} erneut={erneut} verwerfen={() => verwerfen(a.anhang)} />
      ))}
      {stand?.klage && <p className="anhang-text">{stand.klage}</p>}
      {uebernommen
        .filter((a) => a.klage)
        .map((a) => (
          <p key={"k" + a.anhang} className="anhang-text">
            <span style={{ color: "var(--bad)" }}>{a.name}</span>: {a.klage}
          </p>
        ))}
      {fehler && (
        <p className="anhang-text fehler" role="alert">
          {fehler}
        </p>
      )}
    </div>
  );
}

function UebernommenerAnhang({ a, erneut, verwerfen }: { a: UebernahmeAnhangDto; erneut(): void; verwerfen(): void }) {
  const zustand = UEBERNAHME_ZUSTAND[a.zustand] ?? { text: a.zustand, farbe: "var(--fg3)" };
  const weg = a.zustand === "verworfen";
  return (
    <span
      className={`anhang zustand-${a.zustand}`}
      style={{ borderColor: a.zustand === "fehler" ? "var(--bad)" : undefined, opacity: weg ? 0.55 : undefined }}
    >
      <i className={`ph ${a.zustand === "holt" ? "ph-circle-dashed" : "ph-paperclip"}`} style={{ color: zustand.farbe }} aria-hidden="true" />
      <span className="anhang-name" style={weg ? { textDecoration: "line-through" } : undefined}>
        {a.name}
      </span>
      {a.groesse !== 0 && <small>{anhangGroesse(a.groesse)}</small>}
      <em style={{ color: zustand.farbe }}>{zustand.text}</em>
      {a.zustand === "fehler" && (
        <button data-tip={ERNEUT} aria-label={ERNEUT} onClick={erneut}>
          <i className="ph ph-arrow-clockwise" aria-hidden="true" />
        </button>
      )}
      {!weg && (
        <button data-tip={NICHT_MITSCHICKEN} aria-label={NICHT_MITSCHICKEN} onClick={verwerfen}>
          <i className="ph ph-x" aria-hidden="true" />
        </button>
      )}
    </span>
  );
}
