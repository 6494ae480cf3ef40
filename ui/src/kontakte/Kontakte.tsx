// The contacts module: address books of every mailbox, the grouped contact list and the card,
// salutation marks, and the floating contact editor.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { api, isLive, type EntwurfDto, type KontaktDto, type KontaktordnerDto, type KontoDto } from "../api";
import { behaltenerDes, gewuenschtNehmen, naechsterBehaltener, nochBehalten } from "../rahmen/behalten";
import { farbeFuer, textFarbe } from "../kalender/farben";
import {
  fehlerText, jsonLesen, menueOrt, nachPostfachreihe, postfachZiehen, SortierMenue, speicherLesen, speicherSchreiben, useSpaltenbreite,
} from "../kalender/gemeinsam";
import { useRahmen } from "../rahmen/dienste";
import { umsortieren } from "../notizen/logik";
import { KontaktEditor } from "./KontaktEditor";
import {
  anschriftZeilen, anzeigeName, farbText, gruppieren, imOrdner, initialen, kategorie, listenPlan, ordnen, ORDNUNGEN, ordnungAus,
  sichtbarerBereich, telLink, untertitel, type Ordnung,
} from "./logik";

const ORDNUNG = "korbel.kontakte.ordnung";
const FAVORITEN = "korbel.kontakte.favoriten";
const ZU = "korbel.kontakte.zu";
const ANREDE_FARBE = { du: "#6fbf73", sie: "#5fa9d9" } as const;
const zahl = (n: number) => n.toLocaleString("de-DE");

// The list is drawn lazily: only the rows in view (and a margin) exist, placed by fixed heights.
const ZEILE_PX = 56;
const KOPF_PX = 22;
const VORRAT_PX = 8 * ZEILE_PX;

type Ziehen = { art: "kontakt"; konto: string; id: string; ordner: string } | { art: "ordner"; konto: string; id: string };

export function Avatar(p: { k: KontaktDto; groesse: number }) {
  const f = farbeFuer(farbText(p.k));
  return (
    <span className="kon-avatar" style={{ width: p.groesse, height: p.groesse, background: f, color: textFarbe(f), fontSize: p.groesse * 0.38 }}>
      {initialen(p.k)}
    </span>
  );
}

function AnredeChip(p: { k: KontaktDto; gross?: boolean }) {
  const a = p.k.anrede;
  if (a !== "du" && a !== "sie") return null;
  return (
    <span
      className={`kon-chip${p.k.anredeGesetzt ? " gesetzt" : ""}`}
      style={{ ["--farbe" as string]: ANREDE_FARBE[a], fontSize: p.gross ? 12 : undefined } as CSSProperties}
      data-tip={p.k.anredeGesetzt ? "Von dir festgelegt" : "Aus dem Schriftverkehr erschlossen — nicht bestätigt"}
    >
      {!p.k.anredeGesetzt && "• "}
      {a === "du" ? "Du" : "Sie"}
    </span>
  );
}

function listenLesen(schluessel: string): string[] {
  const w = jsonLesen(schluessel);
  return Array.isArray(w) ? w.filter((x): x is string => typeof x === "string") : [];
}

export default function Kontakte() {
  const { neuLaden, verfassenOeffnen } = useRahmen();
  const [konten, setKonten] = useState<KontoDto[] | null>(null);
  const [kontenFehler, setKontenFehler] = useState<string | null>(null);
  const [aktiv, setAktiv] = useState<string | null>(null);
  const [ordnerWahl, setOrdnerWahl] = useState<string | null>(null);
  const [ordner, setOrdner] = useState<Record<string, KontaktordnerDto[]>>({});
  const [ordnerFehler, setOrdnerFehler] = useState<Record<string, string>>({});
  const [kontakte, setKontakte] = useState<KontaktDto[] | null>(null);
  const [listFehler, setListFehler] = useState<string | null>(null);
  const [laedt, setLaedt] = useState(false);
  const [suche, setSuche] = useState({ offen: false, text: "" });
  const [bereich, setBereich] = useState<"ordner" | "postfach">("postfach");
  const [filter, setFilter] = useState<"du" | "sie" | "offen" | null>(null);
  const [auswahl, setAuswahl] = useState<KontaktDto | null>(null);
  const vormerken = useRef<string | null>(null);
  const [schreibt, setSchreibt] = useState<string | null>(null);
  const [kartenMeldung, setKartenMeldung] = useState<string | null>(null);
  const [kopiert, setKopiert] = useState<string | null>(null);
  const [waehlt, setWaehlt] = useState(false);
  // `konto`: the mailbox of a kept contact, which need not be the one shown.
  const [editor, setEditor] = useState<{ kontakt: KontaktDto | null; entwurf?: EntwurfDto | null; konto?: string } | null>(null);
  const [listeNeu, setListeNeu] = useState(0);
  const [ordnerNeu, setOrdnerNeu] = useState(0);
  const [ordnung, setOrdnung] = useState<Ordnung>(() => ordnungAus(speicherLesen(ORDNUNG)));
  const [ordnungMenue, setOrdnungMenue] = useState<{ x: number; y: number; perTaste: boolean } | null>(null);
  const [favoriten, setFavoriten] = useState<Record<string, string[]>>(() => {
    const w = jsonLesen(FAVORITEN);
    return w && typeof w === "object" && !Array.isArray(w) ? (w as Record<string, string[]>) : {};
  });
  const [zu, setZu] = useState<string[]>(() => listenLesen(ZU));
  const [ziehen, setZiehen] = useState<Ziehen | null>(null);
  const [ueber, setUeber] = useState<{ konto: string; id: string; unten: boolean } | null>(null);
  const [leistenMeldung, setLeistenMeldung] = useState<string | null>(null);
  const [verschiebt, setVerschiebt] = useState(false);
  const lauf = useRef(0);
  const liste = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const [sicht, setSicht] = useState(0);
  const flaeche = useRef<HTMLDivElement>(null);
  const [seitenBreite, seitenGriff] = useSpaltenbreite("korbel.kontakteSide", 246, 170, 520);
  const [listenBreite, listenGriff] = useSpaltenbreite("korbel.kontakteListe", 320, 236, 700);

  useEffect(() => {
    api.konten().then(
      (k) => {
        setKonten(k);
        setKontenFehler(null);
      },
      (e) => {
        setKonten([]);
        setKontenFehler(fehlerText(e));
      },
    );
  }, [neuLaden]);
  useEffect(() => {
    api.telefonWaehlt().then(setWaehlt, () => setWaehlt(false));
  }, []);
  useEffect(() => {
    if (!konten) return;
    Promise.all(
      konten.map((k) =>
        api.kontaktordner({ konto: k.adresse }).then(
          (o) => ({ a: k.adresse, o, f: null as string | null }),
          (e) => ({ a: k.adresse, o: null, f: fehlerText(e) }),
        ),
      ),
    ).then((r) => {
      setOrdner((alt) => {
        const neu = { ...alt };
        for (const x of r) if (x.o) neu[x.a] = x.o;
        return neu;
      });
      setOrdnerFehler(Object.fromEntries(r.filter((x) => x.f !== null).map((x) => [x.a, x.f!])));
    });
  }, [konten, neuLaden, ordnerNeu]);

  const aktivesPostfach = aktiv ?? konten?.find((k) => k.verbunden)?.adresse ?? null;
  const suchText = suche.text.trim();

  // A contact the server did not take comes back into the editor with its message, also after a restart: the one
  // the status panel asked for, else the last one written of the mailbox shown, then of the other connected ones.
  // Once it is saved or discarded, the next one comes (one the user only closed stays kept and waits in the status
  // panel).
  const behalteneZeigen = useCallback(
    (wunsch: { konto: string; marke: string } | null) => {
      const verbunden = (konten ?? []).filter((k) => k.verbunden).map((k) => k.adresse);
      const reihe = aktivesPostfach ? [aktivesPostfach, ...verbunden.filter((k) => k !== aktivesPostfach)] : verbunden;
      void naechsterBehaltener(api, "kontakt", reihe, wunsch).then((n) => {
        if (!n) return;
        setEditor((alt) => alt ?? { kontakt: null, entwurf: n.entwurf, konto: n.konto });
      });
    },
    [konten, aktivesPostfach],
  );
  // A change of the contact kept while the server was away is not in the stored copy: the editor shows it and saves
  // under its token, so that what the user changes now builds on it.
  const bearbeiten = (k: KontaktDto) => {
    if (!isLive) {
      setEditor({ kontakt: k });
      return;
    }
    const konto = aktivesPostfach;
    void behaltenerDes(api, "kontakt", konto, k.id).then((entwurf) =>
      setEditor(entwurf ? { kontakt: k, entwurf, konto: konto ?? undefined } : { kontakt: k }),
    );
  };
  const entwurfGeholt = useRef(false);
  useEffect(() => {
    if (entwurfGeholt.current || !isLive || konten === null) return;
    entwurfGeholt.current = true;
    behalteneZeigen(gewuenschtNehmen("kontakt"));
  }, [konten, behalteneZeigen]);
  const editorZu = () => {
    const war = editor?.entwurf;
    const warKonto = editor?.konto ?? aktivesPostfach;
    setEditor(null);
    if (!war || !isLive) return;
    void nochBehalten(api, "kontakt", warKonto, war.marke).then((noch) => noch || behalteneZeigen(null));
  };

  useEffect(() => {
    const l = ++lauf.current;
    setLaedt(true);
    const holen = () =>
      (suchText === ""
        ? api.kontakte({ konto: aktivesPostfach, ordner: null })
        : api.kontakteSuchen({ suche: suchText, konto: aktivesPostfach, ordner: ordnerWahl })
      ).then(
        (liste) => {
          if (l !== lauf.current) return;
          setKontakte(liste);
          setListFehler(null);
          setLaedt(false);
          setAuswahl((alt) => {
            if (vormerken.current !== null) {
              const id = vormerken.current;
              vormerken.current = null;
              return liste.find((k) => k.id === id) ?? null;
            }
            if (!alt) return null;
            return liste.find((k) => k.id === alt.id) ?? (suchText !== "" ? alt : null);
          });
        },
        (e) => {
          if (l !== lauf.current) return;
          setKontakte([]);
          setListFehler(fehlerText(e));
          setLaedt(false);
        },
      );
    const uhr = setTimeout(holen, suchText === "" ? 0 : 140);
    return () => clearTimeout(uhr);
  }, [suchText, aktivesPostfach, ordnerWahl, listeNeu, neuLaden]);

  // Kept stable between renders, so that scrolling a long list neither filters nor sorts it again.
  const ordnerAktiv = useMemo(() => (aktivesPostfach ? (ordner[aktivesPostfach] ?? []) : []), [ordner, aktivesPostfach]);
  const standard = ordnerAktiv.find((o) => o.standard);
  const behalten = useMemo(
    () => (kontakte ?? []).filter((k) => (suchText !== "" && bereich === "postfach") || imOrdner(k, ordnerWahl, ordnerAktiv)),
    [kontakte, suchText, bereich, ordnerWahl, ordnerAktiv],
  );
  const zaehl = { du: 0, sie: 0, offen: 0 };
  for (const k of behalten) zaehl[kategorie(k)]++;
  const gefiltert = useMemo(() => (filter === null ? behalten : behalten.filter((k) => kategorie(k) === filter)), [behalten, filter]);
  const gruppen = useMemo(() => gruppieren(ordnen(gefiltert, ordnung), ordnung), [gefiltert, ordnung]);
  const kontoVon = (a: string | null) => konten?.find((k) => k.adresse === a);
  const nameVon = (a: string | null) => {
    const k = kontoVon(a);
    return k ? k.name || k.adresse : (a ?? "Kein Postfach");
  };

  const neuLadenBeide = () => {
    setListeNeu((n) => n + 1);
    setOrdnerNeu((n) => n + 1);
  };

  const ordnerWaehlen = (konto: string, id: string | null) => {
    setAktiv(konto);
    setOrdnerWahl(id);
    setAuswahl(null);
    setLeistenMeldung(null);
  };

  const fallenLassen = async (ziel: KontaktordnerDto, konto: string, untereHaelfte: boolean) => {
    const z = ziehen;
    setZiehen(null);
    if (!z) return;
    if (z.konto !== konto) {
      setLeistenMeldung(`Zwischen zwei Postfächern verschiebt Vexo Pavon keine Kontakte — „${ziel.name}" gehört zu einem anderen.`);
      return;
    }
    if (z.art === "kontakt") {
      if (z.ordner === ziel.id) return;
      setVerschiebt(true);
      try {
        const id = String(await api.kontaktVerschieben({ id: z.id, nach: ziel.id, konto }));
        vormerken.current = id;
        setListeNeu((n) => n + 1);
      } catch (e) {
        setLeistenMeldung(`Der Kontakt liess sich nicht nach „${ziel.name}" verschieben. ${fehlerText(e)}`);
      } finally {
        setVerschiebt(false);
      }
      return;
    }
    if (z.id === ziel.id) return;
    const ids = umsortieren((ordner[konto] ?? []).map((o) => o.id), z.id, ziel.id, untereHaelfte);
    setOrdner((alt) => ({ ...alt, [konto]: ids.map((id) => alt[konto]!.find((o) => o.id === id)!) }));
    try {
      await api.kontaktordnerRang({ kennungen: ids, konto });
    } catch (e) {
      setLeistenMeldung(`Die Reihenfolge liess sich nicht merken. ${fehlerText(e)}`);
    }
    setOrdnerNeu((n) => n + 1);
  };

  const anredeSetzen = async (k: KontaktDto, a: "du" | "sie") => {
    if (k.adressen.length === 0 || schreibt) return;
    const zuruecknehmen = k.anrede === a && k.anredeGesetzt;
    setSchreibt(k.id);
    setKartenMeldung(null);
    try {
      await Promise.all(
        k.adressen.map((adresse) =>
          zuruecknehmen ? api.anredeVergessen({ adresse, konto: aktivesPostfach }) : api.anredeSetzen({ adresse, anrede: a, konto: aktivesPostfach }),
        ),
      );
      const neu = zuruecknehmen ? { ...k, anrede: "" as const, anredeGesetzt: false } : { ...k, anrede: a, anredeGesetzt: true };
      setAuswahl((s) => (s?.id === k.id ? neu : s));
    } catch (e) {
      setAuswahl((s) => {
        if (s?.id === k.id) setKartenMeldung(`${zuruecknehmen ? "Die Anrede liess sich nicht zurücknehmen." : "Die Anrede liess sich nicht festlegen."} ${fehlerText(e)}`);
        return s;
      });
    } finally {
      setSchreibt(null);
      setListeNeu((n) => n + 1);
    }
  };

  const binIch = async (k: KontaktDto) => {
    if (k.adressen.length === 0 || schreibt) return;
    setSchreibt(k.id);
    setKartenMeldung(null);
    try {
      await api.binIchSetzen({ adressen: k.adressen, wert: !k.binIch });
      setAuswahl((s) => (s?.id === k.id ? { ...k, binIch: !k.binIch } : s));
      setListeNeu((n) => n + 1);
    } catch (e) {
      setAuswahl((s) => {
        if (s?.id === k.id) setKartenMeldung(`„Das bin ich" liess sich nicht ${k.binIch ? "zurücknehmen" : "setzen"}. ${fehlerText(e)}`);
        return s;
      });
    } finally {
      setSchreibt(null);
    }
  };

  const nummer = async (n: string) => {
    setKartenMeldung(null);
    if (waehlt) {
      try {
        await api.linkOeffnen({ url: telLink(n) });
      } catch (e) {
        setKartenMeldung(`Die Nummer liess sich nicht wählen. ${fehlerText(e)}`);
      }
      return;
    }
    try {
      await navigator.clipboard.writeText(n);
      setKopiert(n);
    } catch {
      setKartenMeldung("Die Nummer liess sich nicht in die Zwischenablage legen.");
    }
  };

  const anschriftKopieren = async (k: KontaktDto) => {
    try {
      await navigator.clipboard.writeText(anschriftZeilen(k).join("\n"));
      setKopiert("anschrift");
    } catch {
      setKartenMeldung("Die Anschrift liess sich nicht in die Zwischenablage legen.");
    }
  };

  const postfaecher = nachPostfachreihe(konten ?? [], (k) => k.adresse);
  const alphabet = ["123", ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"];
  const dieBuchstaben = new Set(gruppen.map((g) => g.buchstabe));
  const plan = useMemo(() => listenPlan(gruppen, KOPF_PX, ZEILE_PX), [gruppen]);
  // Notices above the rows push them down; positions count from the top of the rows.
  const versatz = flaeche.current?.offsetTop ?? 0;
  // Before the list has been measured (or where nothing is laid out) a tall view is assumed.
  const [von, bis] = sichtbarerBereich(plan.eintraege, scroll - versatz, sicht > 0 ? sicht : 1200, VORRAT_PX);
  const kopfOben = scroll > versatz ? (plan.eintraege[sichtbarerBereich(plan.eintraege, scroll - versatz, 0, 0)[0]]?.buchstabe ?? null) : null;
  const zumBuchstaben = (b: string) => {
    const oben = plan.kopfOben.get(b);
    const el = liste.current;
    if (oben === undefined || !el) return;
    el.scrollTop = versatz + oben;
    setScroll(el.scrollTop);
  };
  useLayoutEffect(() => {
    const messen = () => liste.current && setSicht(liste.current.clientHeight);
    messen();
    window.addEventListener("resize", messen);
    return () => window.removeEventListener("resize", messen);
  }, [plan]);
  const k = auswahl;
  const ohneFilterZahl = behalten.length === 1 ? `${zahl(1)} Kontakt` : `${zahl(behalten.length)} Kontakte`;

  let leerText: string | null = null;
  if (kontakte !== null && !listFehler && gefiltert.length === 0) {
    if (behalten.length > 0) leerText = "In dieser Kategorie ist niemand.";
    else if (!isLive) leerText = "Im Browser gibt es keine Kontakte. Sie kommen aus dem Postfach, und das hängt an der Vexo Pavon-Hülle.";
    else if (ordnerWahl !== null && ordnerWahl !== standard?.id)
      leerText = `Hier steht nichts. Vexo Pavon holt bisher nur die Kontakte des Standard-Adressbuchs — was in diesem liegt, ist noch nicht abgerufen.${suchText !== "" ? " Die Suche hätte darin also ohnehin nichts finden können." : ""} Ein hier angelegter Kontakt landet trotzdem richtig.`;
    else if (suchText !== "") leerText = "Nichts gefunden. Gesucht wird in Name und Firma — nach einer E-Mail-Adresse sucht dieses Feld nicht.";
    else leerText = "Noch keine Kontakte. Vexo Pavon holt sie beim Abgleich aus dem Postfach — solange keines verbunden ist oder der Abgleich sie nicht mitbrachte, bleibt hier nichts stehen.";
  }

  const ordnerZeile = (konto: KontoDto, o: KontaktordnerDto) => {
    const fav = (favoriten[konto.adresse] ?? []).includes(o.id);
    const gewaehlt = aktivesPostfach === konto.adresse && ordnerWahl === o.id;
    const graph = konto.protokoll === "graph";
    let tip = o.standard ? `${o.name} — Standard-Adressbuch` : o.name;
    if (ziehen) {
      if (ziehen.konto !== konto.adresse) tip = "Gehört zu einem anderen Postfach — dorthin verschiebt Vexo Pavon nichts";
      else if (ziehen.art === "kontakt") tip = graph ? "Hierher verschieben — bei Microsoft 365 wird der Kontakt dabei neu angelegt und bekommt eine neue Kennung" : "Hierher verschieben";
      else tip = "Vor oder hinter diese Zeile setzen — die obere Hälfte davor, die untere dahinter";
    }
    // Highlighted when the drop fits: same mailbox, not the contact's own folder, not the dragged folder itself.
    const passt = !!ziehen && ziehen.konto === konto.adresse && (ziehen.art === "kontakt" ? ziehen.ordner !== o.id : ziehen.id !== o.id);
    const hier = ueber?.id === o.id && ueber.konto === konto.adresse && passt;
    const marke = !hier ? "" : ziehen?.art === "ordner" ? (ueber.unten ? " danach" : " davor") : " ziel";
    return (
      <div
        key={o.id}
        className={`pim-zeile${gewaehlt ? " gewaehlt" : ""}${marke}`}
        data-tip={tip}
        data-adressbuch={o.id}
        draggable
        onDragStart={() => setZiehen({ art: "ordner", konto: konto.adresse, id: o.id })}
        onDragEnd={() => (setZiehen(null), setUeber(null))}
        onDragOver={(e) => {
          if (!ziehen) return;
          e.preventDefault();
          const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
          setUeber({ konto: konto.adresse, id: o.id, unten: e.clientY > box.top + box.height / 2 });
        }}
        onDragLeave={() => setUeber((u) => (u?.id === o.id && u.konto === konto.adresse ? null : u))}
        onDrop={(e) => {
          e.preventDefault();
          setUeber(null);
          const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
          void fallenLassen(o, konto.adresse, e.clientY > box.top + box.height / 2);
        }}
        onClick={() => ordnerWaehlen(konto.adresse, o.id)}
      >
        <i aria-hidden className="ph ph-address-book" />
        <span style={{ flex: 1 }}>{o.name}</span>
        <button
          className={`pim-icon kon-stern${fav ? " an" : ""}`}
          aria-label={fav ? "Nicht mehr oben anheften" : "Oben anheften"}
          data-tip={fav ? "Nicht mehr oben anheften" : "Oben anheften"}
          onClick={(e) => {
            e.stopPropagation();
            const alt = favoriten[konto.adresse] ?? [];
            const neu = { ...favoriten, [konto.adresse]: fav ? alt.filter((x) => x !== o.id) : [...alt, o.id] };
            setFavoriten(neu);
            speicherSchreiben(FAVORITEN, JSON.stringify(neu));
          }}
        >
          <i aria-hidden className={fav ? "ph-fill ph-star" : "ph ph-star"} />
        </button>
      </div>
    );
  };

  const zuUmschalten = (schluessel: string) => {
    const neu = zu.includes(schluessel) ? zu.filter((x) => x !== schluessel) : [...zu, schluessel];
    setZu(neu);
    speicherSchreiben(ZU, JSON.stringify(neu));
  };

  return (
    <div className="pim" data-modul="kontakte">
      <aside className="pim-seite" style={{ width: seitenBreite, boxSizing: "border-box" }}>
        <button className="pim-knopf akzent" onClick={() => setEditor({ kontakt: null })}>
          <i aria-hidden className="ph ph-user-plus" /> Neuer Kontakt
        </button>
        {(konten ?? []).length === 0 && (
          <p className="pim-blass">{kontenFehler ? `Die Postfächer liessen sich nicht abrufen. ${kontenFehler}` : konten === null ? "wird geladen …" : "Kein Postfach angebunden."}</p>
        )}
        {postfaecher.map((konto) => {
          const liste = ordner[konto.adresse];
          const zugeklappt = zu.includes(konto.adresse);
          const favs = favoriten[konto.adresse] ?? [];
          const sortiert = liste ? [...liste.filter((o) => favs.includes(o.id)), ...liste.filter((o) => !favs.includes(o.id))] : [];
          return (
            <div
              key={konto.adresse}
              {...postfachZiehen(konto.adresse, () => postfaecher.map((p) => p.adresse), () => setKonten((k) => (k ? [...k] : k)))}
            >
              <button className="pim-gruppe" style={{ background: "none", border: "none", width: "100%", padding: 0 }}
                data-tip={zugeklappt ? "Aufklappen — zum Umsortieren ziehen" : "Zuklappen — zum Umsortieren ziehen"} onClick={() => zuUmschalten(konto.adresse)}>
                <i aria-hidden className={`ph ph-caret-${zugeklappt ? "right" : "down"}`} />
                <span data-tip={konto.adresse}>{konto.name || konto.adresse}</span>
                {zugeklappt && liste && <span className="pim-blass">{liste.length}</span>}
              </button>
              {!zugeklappt &&
                (liste === undefined ? (
                  <p className="pim-blass">{ordnerFehler[konto.adresse] ? "nicht abgerufen" : "wird geladen …"}</p>
                ) : liste.length === 0 ? (
                  <>
                    <div className={`pim-zeile${aktivesPostfach === konto.adresse && ordnerWahl === null ? " gewaehlt" : ""}`} data-tip="Alle Kontakte dieses Postfachs"
                      onClick={() => ordnerWaehlen(konto.adresse, null)}>
                      <i aria-hidden className="ph ph-users" /> Kontakte
                    </div>
                    <p className="pim-blass">Die Adressbücher dieses Postfachs sind noch nicht abgerufen. Ein Abgleich holt sie.</p>
                  </>
                ) : (
                  <>
                    <div className={`pim-zeile${aktivesPostfach === konto.adresse && ordnerWahl === null ? " gewaehlt" : ""}`}
                      data-tip="Alle Kontakte dieses Postfachs — ohne Filter auf ein Adressbuch" onClick={() => ordnerWaehlen(konto.adresse, null)}>
                      <i aria-hidden className="ph ph-users" /> Alle Adressbücher
                    </div>
                    {sortiert.map((o) => ordnerZeile(konto, o))}
                  </>
                ))}
              {!zugeklappt && konto.protokoll === "graph" && (liste?.length ?? 0) > 1 && (
                <p className="pim-blass" style={{ fontSize: 11.5 }}>
                  Microsoft 365 kennt für Kontakte kein Verschieben. Vexo Pavon legt den Kontakt im Ziel <strong>neu an</strong> und löscht ihn im Ursprung — er bekommt dabei eine neue Kennung. Einen Kontakt mit Bild lehnt Vexo Pavon dabei ab, statt das Bild unterwegs zu verlieren.
                </p>
              )}
              {!zugeklappt && ordnerFehler[konto.adresse] && <p className="pim-fehler">Die Adressbücher dieses Postfachs kamen nicht. {ordnerFehler[konto.adresse]}</p>}
            </div>
          );
        })}
        {leistenMeldung && <p className="pim-fehler">{leistenMeldung}</p>}
        {verschiebt && <p className="pim-blass">wird verschoben …</p>}
        <div>
          <button className="pim-gruppe" style={{ background: "none", border: "none", width: "100%", padding: 0 }} onClick={() => zuUmschalten("#kategorien")}>
            <i aria-hidden className={`ph ph-caret-${zu.includes("#kategorien") ? "right" : "down"}`} /> Kategorien
            {zu.includes("#kategorien") && filter && <span className="pim-blass">{filter === "du" ? "Du" : filter === "sie" ? "Sie" : "Ohne Kategorie"}</span>}
          </button>
          {!zu.includes("#kategorien") &&
            (
              [
                ["du", "Du"],
                ["sie", "Sie"],
                ["offen", "Ohne Kategorie"],
              ] as const
            ).map(([f, label]) => (
              <div key={f} className={`pim-zeile${filter === f ? " gewaehlt" : ""}`} data-tip={filter === f ? "Filter aufheben" : "Nur Kontakte mit dieser Kategorie zeigen"}
                onClick={() => setFilter(filter === f ? null : f)}>
                <span style={{ flex: 1 }}>{label}</span>
                <span className="pim-blass">{zahl(zaehl[f])}</span>
              </div>
            ))}
          {!zu.includes("#kategorien") && suchText !== "" && (
            <p className="pim-blass" style={{ fontSize: 11.5 }}>Die Zahlen zählen die Treffer, nicht das ganze Adressbuch — und die Treffer selbst sind bei 200 gekappt.</p>
          )}
        </div>
      </aside>
      {seitenGriff}
      <section style={{ width: listenBreite, boxSizing: "border-box", flex: "none", borderRight: "1px solid var(--bd)", display: "flex", flexDirection: "column", minHeight: 0 }}>
        <div className="pim-leiste">
          <h2>Kontakte</h2>
          <span className="zahl" data-testid="kontakte-zahl">
            {filter === null ? ohneFilterZahl : `${zahl(gefiltert.length)} von ${zahl(behalten.length)}`}
          </span>
          {laedt && kontakte !== null && <span className="pim-blass">{suchText ? "sucht …" : "lädt …"}</span>}
          {filter && (
            <button className="not-abzeichen" style={{ border: "none" }} onClick={() => setFilter(null)}>
              gefiltert
            </button>
          )}
          <div className="pim-rechts">
            <button className="pim-icon" data-tip="Noch einmal beim Kern nachfragen" aria-label="Noch einmal beim Kern nachfragen" onClick={neuLadenBeide}>
              <i aria-hidden className="ph ph-arrow-clockwise" />
            </button>
            <button className="pim-icon" data-tip={suche.offen ? "Suche schliessen" : "In den Kontakten suchen"} aria-label={suche.offen ? "Suche schliessen" : "In den Kontakten suchen"}
              onClick={() => setSuche((s) => (s.offen ? { offen: false, text: "" } : { ...s, offen: true }))}>
              <i aria-hidden className="ph ph-magnifying-glass" />
            </button>
            <button className="pim-icon" data-tip={`Sortierung: ${ORDNUNGEN.find(([o]) => o === ordnung)![1]}`} aria-label="Sortierung" onClick={(e) => setOrdnungMenue(menueOrt(e))}>
              <i aria-hidden className="ph ph-sort-ascending" />
            </button>
          </div>
        </div>
        {suche.offen && (
          <div className="pim-leiste">
            <input type="search" autoFocus placeholder="Name oder Firma" style={{ flex: 1 }} value={suche.text} onChange={(e) => setSuche({ offen: true, text: e.target.value })}
              onKeyDown={(e) => e.key === "Escape" && setSuche({ offen: false, text: "" })} />
            {suche.text !== "" && (
              <>
                <button className="pim-icon" aria-label="Suche leeren" data-tip="Suche leeren" onClick={() => setSuche({ offen: true, text: "" })}>
                  <i aria-hidden className="ph ph-x" />
                </button>
                <div className="pim-feld-reihe">
                  <button className={`pim-knopf${bereich === "ordner" ? " an" : ""}`} onClick={() => setBereich("ordner")}>
                    Dieses Adressbuch
                  </button>
                  <button className={`pim-knopf${bereich === "postfach" ? " an" : ""}`} onClick={() => setBereich("postfach")}>
                    Dieses Postfach
                  </button>
                </div>
              </>
            )}
          </div>
        )}
        <div style={{ display: "flex", flex: 1, minHeight: 0 }}>
          <div
            ref={liste}
            style={{ overflow: "auto", flex: 1, position: "relative" }}
            onScroll={(e) => {
              setScroll(e.currentTarget.scrollTop);
              setSicht(e.currentTarget.clientHeight);
            }}
          >
            {listFehler && (
              <div className="pim-kasten fehler" style={{ margin: 10 }} role="alert">
                Die Kontakte kamen nicht. {listFehler}{" "}
                <button className="pim-knopf" onClick={() => setListeNeu((n) => n + 1)}>
                  Erneut versuchen
                </button>
              </div>
            )}
            {kontakte === null && !listFehler && <p className="pim-leer">Kontakte werden geladen …</p>}
            {leerText && <p className="pim-leer">{leerText}</p>}
            {suchText !== "" && (kontakte?.length ?? 0) >= 200 && <p className="pim-blass" style={{ padding: "0 10px" }}>Der Kern gibt höchstens 200 Treffer zurück. Es können mehr sein — enger suchen zeigt sie.</p>}
            {plan.eintraege.length > 0 && (
              <div ref={flaeche} style={{ position: "relative", height: plan.hoehe }}>
                {kopfOben !== null && (
                  <div style={{ position: "sticky", top: 0, height: 0, zIndex: 1 }}>
                    <div className="kon-buchstabe" aria-hidden style={{ height: KOPF_PX, boxSizing: "border-box" }}>
                      {kopfOben}
                    </div>
                  </div>
                )}
                {plan.eintraege.slice(von, bis).map((e) =>
                  e.art === "kopf" ? (
                    <div key={`#${e.buchstabe}`} className="kon-buchstabe" data-buchstabe={e.buchstabe} style={{ position: "absolute", top: e.oben, left: 0, right: 0, height: e.hoehe, boxSizing: "border-box" }}>
                      {e.buchstabe}
                    </div>
                  ) : (
                    <div
                      key={e.k.id}
                      className={`pim-zeile${auswahl?.id === e.k.id ? " gewaehlt" : ""}`}
                      style={{ position: "absolute", top: e.oben, left: 0, right: 0, height: e.hoehe, boxSizing: "border-box" }}
                      data-kontakt={e.k.id}
                      data-tip="Zum Umhängen auf ein Adressbuch links ziehen"
                      draggable
                      onDragStart={() => setZiehen({ art: "kontakt", konto: aktivesPostfach ?? "", id: e.k.id, ordner: e.k.ordner || standard?.id || "" })}
                      onDragEnd={() => (setZiehen(null), setUeber(null))}
                      onClick={() => {
                        setAuswahl(e.k);
                        setKartenMeldung(null);
                        setKopiert(null);
                      }}
                    >
                      <Avatar k={e.k} groesse={36} />
                      <div style={{ flex: 1, minWidth: 0 }}>
                        <div className="kon-zeilentext">{anzeigeName(e.k)}</div>
                        <small className="pim-blass kon-zeilentext">{untertitel(e.k)}</small>
                      </div>
                      <AnredeChip k={e.k} />
                    </div>
                  ),
                )}
              </div>
            )}
          </div>
          <div className="kon-abc">
            {alphabet.map((b) => (
              <button key={b} disabled={!dieBuchstaben.has(b)} onClick={() => zumBuchstaben(b)}>
                {b}
              </button>
            ))}
          </div>
        </div>
      </section>
      {listenGriff}
      <section className="kon-karte">
        {!k ? (
          <p className="pim-leer">Ein Name links zeigt hier Adressen, Rufnummern und Kategorien.</p>
        ) : (
          <>
            <div className="pim-feld-reihe" style={{ gap: 14 }}>
              <Avatar k={k} groesse={64} />
              <div style={{ flex: 1 }}>
                <h2 style={{ margin: 0 }}>
                  {anzeigeName(k)} <AnredeChip k={k} gross />
                </h2>
                {k.firma && <div className="pim-blass">{k.firma}</div>}
              </div>
              {k.adressen.length > 0 && (
                <button className="pim-knopf" onClick={() => verfassenOeffnen({ an: [k.adressen[0]], konto: aktivesPostfach })}>
                  Mail schreiben
                </button>
              )}
              <button className="pim-knopf" data-tip="Name, Firma, Adressen und Rufnummern ändern — beim Anbieter" onClick={() => bearbeiten(k)}>
                Bearbeiten
              </button>
            </div>
            <div>
              <h3>E-Mail</h3>
              {k.adressen.length === 0 ? (
                <p className="pim-blass">Zu diesem Kontakt steht keine E-Mail-Adresse im Postfach.</p>
              ) : (
                k.adressen.map((a) => (
                  <div key={a} className="pim-zeile" data-tip="Schreibt eine neue Nachricht an diese Adresse" onClick={() => verfassenOeffnen({ an: [a], konto: aktivesPostfach })}>
                    {a}
                  </div>
                ))
              )}
            </div>
            {k.telefone.length > 0 && (
              <div>
                <h3>Telefon</h3>
                {k.telefone.map((n) => (
                  <div key={n} className="pim-zeile" data-tip={waehlt ? `${n} anrufen` : "Klicken kopiert die Nummer"} onClick={() => void nummer(n)}>
                    {n} {kopiert === n && <span className="pim-gut">kopiert</span>}
                  </div>
                ))}
              </div>
            )}
            {anschriftZeilen(k).length > 0 && (
              <div>
                <h3>
                  Anschrift {k.anschrift?.art === "privat" ? "privat" : k.anschrift?.art === "sonstige" ? "sonstige" : ""}
                </h3>
                <div className="pim-zeile" style={{ display: "block" }} data-tip="Klicken kopiert die Anschrift" onClick={() => void anschriftKopieren(k)}>
                  {anschriftZeilen(k).map((z) => (
                    <div key={z}>{z}</div>
                  ))}
                  {kopiert === "anschrift" && <span className="pim-gut">kopiert</span>}
                </div>
              </div>
            )}
            <div>
              <h3>Kategorien</h3>
              {k.adressen.length === 0 ? (
                <p className="pim-blass">Ohne E-Mail-Adresse lässt sich keine vergeben: Im Kern hängt die Anrede an der Adresse, nicht am Namen.</p>
              ) : (
                <>
                  <div className="pim-feld-reihe">
                    {(["du", "sie"] as const).map((a) => {
                      const gesetzt = k.anrede === a && k.anredeGesetzt;
                      const erschlossen = k.anrede === a && !k.anredeGesetzt;
                      const label = a === "du" ? "Du" : "Sie";
                      return (
                        <button
                          key={a}
                          className={`pim-knopf${gesetzt ? " an" : ""}`}
                          style={erschlossen ? { borderStyle: "dashed", borderColor: ANREDE_FARBE[a] } : undefined}
                          disabled={schreibt !== null}
                          data-tip={
                            gesetzt ? "Von dir vergeben — noch einmal klicken nimmt es zurück" : erschlossen ? "Aus dem Schriftverkehr erschlossen — klicken macht eine Ansage daraus" : `Vergibt die Kategorie „${label}"`
                          }
                          onClick={() => void anredeSetzen(k, a)}
                        >
                          {label}
                        </button>
                      );
                    })}
                    {schreibt === k.id && <span className="pim-blass">wird gespeichert …</span>}
                  </div>
                  <p className="pim-blass">
                    {k.anredeGesetzt && (k.anrede === "du" || k.anrede === "sie")
                      ? "Von dir festgelegt. Noch einmal auf dieselbe Marke klicken nimmt es zurück — danach darf Vexo Pavon wieder selbst erschliessen."
                      : k.anrede === "du" || k.anrede === "sie"
                        ? "Aus dem Schriftverkehr erschlossen, nicht von dir bestätigt. Ein Klick macht eine Ansage daraus."
                        : "Nicht vergeben. Solange nichts dasteht, siezt der Assistent — geraten wird nicht."}
                  </p>
                  {k.adressen.length > 1 && (
                    <p className="pim-blass">Gilt für alle {k.adressen.length} Adressen dieses Kontakts — sonst würde gesiezt, sobald jemand von seiner zweiten Adresse schreibt.</p>
                  )}
                  <button className={`pim-knopf${k.binIch ? " an" : ""}`} disabled={schreibt !== null}
                    data-tip={k.binIch ? "Noch einmal klicken nimmt es zurück" : "Post von diesen Adressen gilt dann als eigene"} onClick={() => void binIch(k)}>
                    Das bin ich
                  </button>
                  <p className="pim-blass">
                    {k.binIch
                      ? "Post von diesen Adressen gilt als eigene: Der Assistent übergeht sie, statt deine eigene Signatur als Auskunft über einen fremden Absender zusammenzufassen."
                      : "Für die anderen Adressen, unter denen du selbst schreibst — ein Alias, die alte Firmenadresse, die private. Deine verbundenen Postfächer gelten ohnehin als eigene."}
                  </p>
                </>
              )}
              {kartenMeldung && (
                <p className="pim-fehler" role="alert">
                  {kartenMeldung}
                </p>
              )}
            </div>
            <p className="pim-blass" style={{ fontSize: 11.5 }}>
              Was hier geändert oder gelöscht wird, geht ans Postfach — nicht nur an diese Kopie. In welchem Adressbuch der Kontakt liegt, entscheidet ein Zug auf die linke Spalte.
            </p>
          </>
        )}
      </section>
      {ordnungMenue && (
        <SortierMenue x={ordnungMenue.x} y={ordnungMenue.y} perTaste={ordnungMenue.perTaste} ordnungen={ORDNUNGEN} ordnung={ordnung} schliessen={() => setOrdnungMenue(null)}
          waehlen={(o) => (setOrdnung(o), speicherSchreiben(ORDNUNG, o))}>
          <small>Die Buchstabenfächer richten sich mit — bei „Firma“ stehen dort die Anfangsbuchstaben der Firmen.</small>
        </SortierMenue>
      )}
      {editor && (
        <KontaktEditor
          kontakt={editor.kontakt}
          entwurf={editor.entwurf ?? null}
          konto={editor.konto ?? aktivesPostfach}
          kontoName={nameVon(editor.konto ?? aktivesPostfach)}
          ordner={editor.konto && editor.konto !== aktivesPostfach ? (ordner[editor.konto] ?? []) : ordnerAktiv}
          aktiverOrdner={editor.konto && editor.konto !== aktivesPostfach ? null : ordnerWahl}
          schliessen={editorZu}
          fertig={(id) => {
            editorZu();
            vormerken.current = id;
            neuLadenBeide();
          }}
        />
      )}
    </div>
  );
}
