// The message window: one message in the reading pane, answered with the compose dialog over it.
import { useEffect, useState } from "react";
import { api, type MessageDetailDto } from "../api";
import { Lesebereich } from "./Lesebereich";
import { fehlerText } from "./stand";
import { VerfassenDialog } from "./nachgeladen";
import type { Modus } from "./verfassen-logik";
import "./mail.css";

export const KEINE_NACHRICHT = "Diese Nachricht gibt es nicht mehr.";

type Stand = { art: "laedt" } | { art: "fehler"; text: string } | { art: "da"; m: MessageDetailDto | null };

export function MailFenster({ id, konto }: { id: string; konto: string | null }) {
  const [stand, setStand] = useState<Stand>({ art: "laedt" });
  const [eigen, setEigen] = useState("");
  const [verfassen, setVerfassen] = useState<{ modus: Modus; an: string } | null>(null);

  useEffect(() => {
    let aktiv = true;
    setStand({ art: "laedt" });
    api.kontoAktuell().then(
      (k) => aktiv && setEigen(k ?? ""),
      () => undefined,
    );
    api.message({ id, konto }).then(
      (m) => {
        if (!aktiv) return;
        setStand({ art: "da", m });
        if (m && !m.isRead) api.gelesen({ id, konto, gelesen: true }).catch(() => undefined);
      },
      (e) => aktiv && setStand({ art: "fehler", text: fehlerText(e) }),
    );
    return () => {
      aktiv = false;
    };
  }, [id, konto]);

  if (stand.art === "laedt") return <p className="leer">Wird geladen …</p>;
  if (stand.art === "fehler") return <p className="leer fehler">{stand.text}</p>;
  if (!stand.m) return <p className="leer">{KEINE_NACHRICHT}</p>;
  return (
    <div className="mail-fenster">
      <Lesebereich
        m={stand.m}
        konto={konto}
        eigen={eigen}
        entwurfsOrdner={false}
        verfassen={(modus, an) => setVerfassen(an ? { modus: "antwort", an } : { modus: modus === "entwurf" ? "antwort" : modus, an: "" })}
      />
      {verfassen && (
        <VerfassenDialog
          mailId={verfassen.an ? null : id}
          konto={konto}
          modus={verfassen.modus}
          an={verfassen.an || undefined}
          schliessen={() => setVerfassen(null)}
        />
      )}
    </div>
  );
}
