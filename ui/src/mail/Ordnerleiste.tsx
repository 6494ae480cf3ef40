// The folder rail: new message, favourites, the main mailbox's folder tree, the other mailboxes,
// the outbox entry; creating folders and emptying trash and junk.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent as RKeyboardEvent, type MouseEvent as RMouseEvent } from "react";
import { api, type FolderDto, type PostausgangDto } from "../api";
import { useImFenster } from "../rahmen/imFenster";
import { useRahmen } from "../rahmen/dienste";
import { POSTAUSGANG_WAHL, schluessel, zahl } from "./liste";
import { ausgangGrund } from "./ausgangGrund";
import { anderePostfaecher, baum, favoritenOrdnen, postfachReihe, ROLLEN_ICON, umstellen, ungelesenAnzeige, type Knoten } from "./ordner";
import {
  ablegbar, cache, cacheLeeren, fehlerText, imPostfach, LS, mailStand, mailZug, NUR_IM_POSTFACH, VERSAND_BLICKE_MS, versandFolgen,
  type AnderesPostfach, type MailZug,
} from "./stand";

interface Props {
  offen: string | null;
  oeffnen: (key: string) => void;
  verfassen: () => void;
}

interface Popup {
  x: number;
  y: number;
  konto: string | null;
  eltern: string | null;
  ort: string;
  name: string;
  laeuft: boolean;
  fehler: string | null;
}

interface Menue {
  x: number;
  y: number;
  ordner: FolderDto;
  konto: string | null;
}

export function Ordnerleiste({ offen, oeffnen, verfassen }: Props) {
  const rahmen = useRahmen();
  const runde = useMailStandRunde();
  const [, neuZeichnen] = useState(0);
  const [ausgang, setAusgang] = useState<PostausgangDto[]>([]);
  const [eingeklappt, setEingeklappt] = useState(false);
  const [ordnerZu, setOrdnerZu] = useState<string[]>(() => LS.liste("zarn.ordnerZu"));
  const [geteiltZu, setGeteiltZu] = useState<string[]>(() => LS.liste("zarn.geteiltZu"));
  const [favReihe, setFavReihe] = useState<string[]>([]);
  const [hinweis, setHinweis] = useState<string | null>(null);
  const [menue, setMenue] = useState<Menue | null>(null);
  const menueRef = useImFenster<HTMLDivElement>();
  const popupRef = useImFenster<HTMLDivElement>();
  const [popup, setPopup] = useState<Popup | null>(null);
  const [leeren, setLeeren] = useState<{ ordner: FolderDto; konto: string | null; laeuft: boolean } | null>(null);
  const gezogen = useRef<{ art: "ordner" | "favorit" | "postfach"; key: string } | null>(null);
  const offenRef = useRef(offen);
  offenRef.current = offen;

  // After a mail was handed over the outbox is looked at a few times, until nothing in it waits untried: a mail
  // the server refused then shows here within seconds, with its reason.
  useEffect(() => {
    let uhr: ReturnType<typeof setTimeout> | undefined;
    const beobachten = () => {
      clearTimeout(uhr);
      const blick = (i: number) => {
        if (i >= VERSAND_BLICKE_MS.length) return;
        uhr = setTimeout(async () => {
          const liste = await api.postausgang().catch(() => null);
          if (liste) setAusgang(liste);
          if (!liste || liste.some((a) => a.versuche === 0 && !a.fehler)) blick(i + 1);
        }, VERSAND_BLICKE_MS[i]! - (i > 0 ? VERSAND_BLICKE_MS[i - 1]! : 0));
      };
      blick(0);
    };
    const aus = versandFolgen(beobachten);
    return () => {
      aus();
      clearTimeout(uhr);
    };
  }, []);

  const laden = useCallback(async () => {
    setAusgang(await api.postausgang().catch(() => []));
    try {
      // The collapsed state is a view setting: if it cannot be read, the mailbox stays open.
      const [ordner, adresse, zu] = await Promise.all([api.folders({}), api.kontoAktuell(), api.eingeklappt().catch(() => false)]);
      cache.geholt = true;
      if (adresse !== cache.adresse) cacheLeeren();
      cache.ordner = ordner;
      cache.adresse = adresse;
      setEingeklappt(zu);
      setHinweis((h) => (h?.startsWith("Die Ordner liessen sich nicht laden. ") ? null : h));
      if (!offenRef.current && ordner.length > 0) oeffnen((ordner.find((o) => o.role === "inbox") ?? ordner[0]!).id);
    } catch (e) {
      cache.geholt = true;
      cache.ordner = [];
      setHinweis(`Die Ordner liessen sich nicht laden. ${fehlerText(e)}`);
      // The header still names the connected mailbox when only the folders failed.
      const adresse = await api.kontoAktuell().catch(() => cache.adresse);
      if (adresse !== cache.adresse) cacheLeeren();
      cache.adresse = adresse;
    }
    neuZeichnen((n) => n + 1);
    try {
      const konten = anderePostfaecher(await api.konten());
      cache.andere = await Promise.all(
        konten.map(async (k): Promise<AnderesPostfach> => ({
          adresse: k.adresse,
          protokoll: k.protokoll,
          ordner: await api.folders({ konto: k.adresse }).catch(() => []),
        })),
      );
    } catch {
      cache.andere = [];
    }
    const o = offenRef.current;
    const i = o ? o.indexOf("\u0001") : -1;
    if (o && i >= 0 && !cache.andere.some((a) => a.adresse === o.slice(0, i))) {
      const haupt = cache.ordner.find((f) => f.role === "inbox") ?? cache.ordner[0];
      if (haupt) oeffnen(haupt.id);
    }
    neuZeichnen((n) => n + 1);
  }, [oeffnen]);

  useEffect(() => {
    void laden();
  }, [laden, rahmen.neuLaden, runde]);
  useEffect(() => {
    api.favoritenReihe().then(setFavReihe, () => undefined);
  }, []);
  useEffect(() => {
    const zu = () => setMenue(null);
    window.addEventListener("click", zu);
    return () => window.removeEventListener("click", zu);
  }, []);

  const zuUmschalten = (liste: string[], setzen: (l: string[]) => void, speicher: string, k: string) => {
    const neu = liste.includes(k) ? liste.filter((x) => x !== k) : [...liste, k];
    setzen(neu);
    LS.schreiben(speicher, JSON.stringify(neu));
  };

  const alleOrdner: { konto: string | null; o: FolderDto }[] = [
    ...cache.ordner.map((o) => ({ konto: null, o })),
    ...cache.andere.flatMap((a) => a.ordner.map((o) => ({ konto: a.adresse, o }))),
  ];
  const favoriten = favoritenOrdnen(
    alleOrdner.filter((x) => x.o.favorit).map((x) => ({ ...x, key: schluessel(x.konto, x.o.id) })),
    favReihe,
  );

  const favoritUmschalten = async (m: Menue) => {
    try {
      await api.folderFavorit({ folder: m.ordner.id, favorit: !m.ordner.favorit, konto: m.konto });
    } catch (e) {
      setHinweis(fehlerText(e));
    }
    void laden();
  };

  const popupOeffnen = (e: RMouseEvent, konto: string | null, eltern: string | null, ort: string) => {
    e.preventDefault();
    e.stopPropagation();
    setMenue(null);
    setPopup({ x: e.clientX, y: e.clientY, konto, eltern, ort, name: "", laeuft: false, fehler: null });
  };

  const anlegen = async () => {
    if (!popup || popup.laeuft) return;
    const name = popup.name.trim();
    if (name === "") {
      setPopup({ ...popup, fehler: "Ein Ordner braucht einen Namen." });
      return;
    }
    setPopup({ ...popup, laeuft: true, fehler: null });
    try {
      const neu = await api.ordnerAnlegen({ name, eltern: popup.eltern, konto: popup.konto });
      setPopup(null);
      if (neu && neu.name !== name)
        setHinweis(`Der Anbieter hat den Ordner „${neu.name}" genannt — „${name}" gab es dort schon.`);
      await laden();
    } catch (e) {
      setPopup((p) => (p ? { ...p, laeuft: false, fehler: fehlerText(e) } : p));
    }
  };

  const leerenLaeuft = useRef(false);
  const endgueltigLeeren = async () => {
    if (!leeren || leerenLaeuft.current) return;
    leerenLaeuft.current = true;
    setLeeren({ ...leeren, laeuft: true });
    const fertig = rahmen.beschaeftigt(`„${leeren.ordner.name}" wird geleert …`);
    try {
      const n = Number(await api.ordnerLeeren({ ordner: leeren.ordner.id, konto: leeren.konto })) || 0;
      fertig();
      setLeeren(null);
      setHinweis(n > 0 ? `„${leeren.ordner.name}" geleert — ${n} Nachrichten entfernt.` : `„${leeren.ordner.name}" ist leer.`);
      mailStand.geaendert();
    } catch (e) {
      fertig();
      setLeeren((l) => (l ? { ...l, laeuft: false } : l));
      setHinweis(fehlerText(e));
    } finally {
      leerenLaeuft.current = false;
    }
  };

  // Dragging: folders of the main mailbox, favourites, other mailboxes.
  const ziehen = (art: "ordner" | "favorit" | "postfach", key: string) => (e: DragEvent) => {
    gezogen.current = { art, key };
    e.dataTransfer.effectAllowed = "move";
  };
  const unterHaelfte = (e: DragEvent) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return e.clientY > r.top + r.height / 2;
  };
  const ablegen = (art: "ordner" | "favorit" | "postfach", ziel: string) => async (e: DragEvent) => {
    const g = gezogen.current;
    gezogen.current = null;
    if (!g || g.art !== art || g.key === ziel) return;
    e.preventDefault();
    if (art === "ordner") {
      const neu = umstellen(cache.ordner.map((o) => o.id), g.key, ziel, false);
      await api.folderReihenfolge({ kennungen: neu }).catch((x) => setHinweis(fehlerText(x)));
      void laden();
    } else if (art === "favorit") {
      const neu = umstellen(favoriten.map((f) => f.key), g.key, ziel, unterHaelfte(e));
      setFavReihe(neu);
      await api.favoritenReiheSetzen({ reihe: neu }).catch((x) => setHinweis(fehlerText(x)));
    } else {
      const reihe = postfachReihe(cache.andere.map((a) => a.adresse), LS.lesen("korbel.postfachreihe"));
      LS.schreiben("korbel.postfachreihe", JSON.stringify(umstellen(reihe, g.key, ziel, unterHaelfte(e))));
      neuZeichnen((n) => n + 1);
    }
  };
  const darueber = (e: DragEvent) => gezogen.current && e.preventDefault();

  // Messages dragged from the list: a folder of their own account, other than the one they lie in, takes them (a
  // move, as from the menu, with its undo); anywhere else no drop is offered.
  const [mailZiel, setMailZiel] = useState<string | null>(null);
  // A folder of another mailbox refuses the drag; let go over it, the list says why. Any later dragover elsewhere
  // (seen first, on the window) forgets it.
  const verweigert = useRef<MailZug | null>(null);
  const mailDarueber = (ordner: FolderDto, konto: string | null, key: string) => (e: DragEvent) => {
    const zug = mailZug.aktuell;
    if (!ablegbar(zug, konto, ordner.id)) {
      if (zug && !imPostfach(zug, konto)) verweigert.current = zug;
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = "move";
    setMailZiel(key);
  };
  const mailAblegen = (ordner: FolderDto, konto: string | null) => (e: DragEvent) => {
    const zug = mailZug.aktuell;
    setMailZiel(null);
    if (!ablegbar(zug, konto, ordner.id)) return;
    e.preventDefault();
    e.stopPropagation();
    mailZug.aktuell = null;
    zug.verschieben(ordner);
  };
  const mailWeg = (e: DragEvent) => {
    if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setMailZiel(null);
  };
  useEffect(() => {
    const ende = () => {
      mailZug.aktuell = null;
      setMailZiel(null);
    };
    const vergessen = () => (verweigert.current = null);
    const losgelassen = () => {
      verweigert.current?.ablehnen(NUR_IM_POSTFACH);
      verweigert.current = null;
      ende();
    };
    window.addEventListener("dragover", vergessen, true);
    window.addEventListener("dragend", losgelassen);
    window.addEventListener("drop", ende);
    return () => {
      window.removeEventListener("dragover", vergessen, true);
      window.removeEventListener("dragend", losgelassen);
      window.removeEventListener("drop", ende);
    };
  }, []);

  // The keyboard: the rail is one stop for the Tab key (the open folder, else the first entry); the arrow keys move
  // between its entries, Enter or the space bar opens one (or folds a mailbox), the side arrows fold and unfold.
  const rollbar = useRef<HTMLDivElement>(null);
  const eintraege = () => Array.from(rollbar.current?.querySelectorAll<HTMLElement>("[data-leisten-eintrag]") ?? []);
  useLayoutEffect(() => {
    const alle = eintraege();
    const stopp = alle.find((x) => x === document.activeElement) ?? alle.find((x) => x.classList.contains("aktiv")) ?? alle[0];
    for (const x of alle) x.tabIndex = x === stopp ? 0 : -1;
  });
  const taste = (e: RKeyboardEvent) => {
    const hier = e.target as HTMLElement;
    if (!hier.hasAttribute("data-leisten-eintrag") || e.ctrlKey || e.metaKey || e.altKey) return;
    const alle = eintraege();
    const i = alle.indexOf(hier);
    const hin = (x: HTMLElement | undefined) => {
      if (!x) return;
      for (const y of alle) y.tabIndex = y === x ? 0 : -1;
      x.focus();
    };
    const auf = hier.getAttribute("aria-expanded");
    if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Home" || e.key === "End") {
      hin(e.key === "ArrowDown" ? alle[i + 1] : e.key === "ArrowUp" ? alle[i - 1] : e.key === "Home" ? alle[0] : alle[alle.length - 1]);
    } else if (e.key === "Enter" || e.key === " ") {
      hier.click();
    } else if ((e.key === "ArrowRight" && auf === "false") || (e.key === "ArrowLeft" && auf === "true")) {
      (hier.querySelector<HTMLElement>("button.caret") ?? hier).click();
    } else {
      return;
    }
    // The list's own keys (the arrows open the next message) stay with the list.
    e.preventDefault();
    e.stopPropagation();
  };

  const zeile = (k: Knoten, konto: string | null, ziehbar: boolean) => {
    const key = schluessel(konto, k.ordner.id);
    const zu = ordnerZu.includes(key);
    const n = ungelesenAnzeige(k, zu);
    return (
      <li key={key}>
        <div
          className={`ordner-zeile${offen === key ? " aktiv" : ""}${mailZiel === key ? " ablage" : ""}`}
          style={{ paddingLeft: 10 + k.tiefe * 14 }}
          data-ordner={k.ordner.name}
          data-leisten-eintrag=""
          role="treeitem"
          aria-selected={offen === key}
          aria-expanded={k.kinder.length > 0 ? !zu : undefined}
          draggable={ziehbar}
          onDragStart={ziehbar ? ziehen("ordner", k.ordner.id) : undefined}
          onDragOver={(e) => (mailZug.aktuell ? mailDarueber(k.ordner, konto, key)(e) : ziehbar && darueber(e))}
          onDragLeave={mailWeg}
          onDrop={(e) => (mailZug.aktuell ? mailAblegen(k.ordner, konto)(e) : ziehbar && void ablegen("ordner", k.ordner.id)(e))}
          onClick={() => oeffnen(key)}
          onContextMenu={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setMenue({ x: e.clientX, y: e.clientY, ordner: k.ordner, konto });
          }}
        >
          {k.kinder.length > 0 ? (
            <button
              className="caret"
              tabIndex={-1}
              aria-label={zu ? "Unterordner zeigen" : "Unterordner einklappen"}
              onClick={(e) => {
                e.stopPropagation();
                zuUmschalten(ordnerZu, setOrdnerZu, "zarn.ordnerZu", key);
              }}
            >
              <i className={`ph ${zu ? "ph-caret-right" : "ph-caret-down"}`} />
            </button>
          ) : (
            <span className="caret" />
          )}
          <i className={`ph ${ROLLEN_ICON[k.ordner.role] ?? "ph-folder"}`} />
          <span className="ordner-name" title={k.ordner.name}>
            <span>{k.ordner.name}</span>
          </span>
          {n > 0 && <span className="zahl">{zahl(n)}</span>}
        </div>
        {!zu && k.kinder.length > 0 && <ul>{k.kinder.map((c) => zeile(c, konto, ziehbar))}</ul>}
      </li>
    );
  };

  const hatKonto = !!cache.adresse;
  const andere = postfachReihe(cache.andere.map((a) => a.adresse), LS.lesen("korbel.postfachreihe"))
    .map((a) => cache.andere.find((x) => x.adresse === a)!)
    .filter(Boolean);
  const haengt = ausgang.some((a) => a.haengt);
  // The reason of the latest failed try, in a few words (the whole sentence in its tip and in the outbox view).
  const ausgangWarum = ausgangGrund([...ausgang].reverse().find((a) => a.fehler)?.fehler);

  return (
    <nav className="ordnerleiste" aria-label="Ordner">
      <button className="knopf akzent neue-nachricht" onClick={verfassen}>
        <i className="ph ph-pencil-simple-line" /> Neue Nachricht
      </button>
      {hinweis && (
        <p className="leisten-hinweis" role="status">
          {hinweis}
        </p>
      )}
      <div className="ordner-rollbar" ref={rollbar} role="tree" onKeyDown={taste}>
        {favoriten.length > 0 && (
          <section>
            <h4 className="abschnitt-titel">Favoriten</h4>
            <ul>
              {favoriten.map((f) => (
                <li key={"fav" + f.key}>
                  <div
                    className={`ordner-zeile favorit${offen === f.key ? " aktiv" : ""}${mailZiel === "fav" + f.key ? " ablage" : ""}`}
                    data-leisten-eintrag=""
                    role="treeitem"
                    aria-selected={offen === f.key}
                    draggable
                    onDragStart={ziehen("favorit", f.key)}
                    onDragOver={(e) => (mailZug.aktuell ? mailDarueber(f.o, f.konto, "fav" + f.key)(e) : darueber(e))}
                    onDragLeave={mailWeg}
                    onDrop={(e) => (mailZug.aktuell ? mailAblegen(f.o, f.konto)(e) : void ablegen("favorit", f.key)(e))}
                    onClick={() => oeffnen(f.key)}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      setMenue({ x: e.clientX, y: e.clientY, ordner: f.o, konto: f.konto });
                    }}
                  >
                    <i className={`ph ${ROLLEN_ICON[f.o.role]}`} />
                    <span className="ordner-name" title={`${f.o.name} — ${f.konto ?? cache.adresse ?? ""}`}>
                      <span>{f.o.name}</span>
                      <small>{f.konto ?? cache.adresse ?? ""}</small>
                    </span>
                    {f.o.unread > 0 && <span className="zahl">{zahl(f.o.unread)}</span>}
                  </div>
                </li>
              ))}
            </ul>
          </section>
        )}
        <section>
          <div
            className="postfach-kopf"
            data-leisten-eintrag=""
            role="treeitem"
            aria-expanded={!eingeklappt}
            onClick={() => {
              setEingeklappt(!eingeklappt);
              api.setEingeklappt({ ja: !eingeklappt }).catch(() => undefined);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              if (hatKonto) popupOeffnen(e, null, null, "oben im Postfach");
            }}
          >
            <i className={`ph ${eingeklappt ? "ph-caret-right" : "ph-caret-down"}`} />
            <span className={`punkt${hatKonto ? " an" : ""}`} />
            <span className="postfach-name" title={cache.adresse ?? undefined}>
              {cache.adresse ?? (cache.geholt ? "Kein Postfach" : "Wird geladen …")}
            </span>
          </div>
          {!eingeklappt &&
            (cache.ordner.length === 0 ? (
              <p className="leisten-leer">
                {!cache.geholt
                  ? "Die Ordner werden geholt …"
                  : hatKonto
                    ? "Noch keine Ordner geholt. Der erste Abgleich läuft."
                    : "Verbinde ein Postfach in den Einstellungen."}
              </p>
            ) : (
              <ul className="ordner-baum">{baum(cache.ordner).map((k) => zeile(k, null, true))}</ul>
            ))}
        </section>
        {andere.map((p) => {
          const geteilt = p.protokoll.endsWith("-geteilt");
          const zu = geteiltZu.includes(p.adresse);
          return (
            <section key={p.adresse}>
              <div
                className="postfach-kopf"
                data-leisten-eintrag=""
                role="treeitem"
                aria-expanded={!zu}
                draggable
                onDragStart={ziehen("postfach", p.adresse)}
                onDragOver={darueber}
                onDrop={ablegen("postfach", p.adresse)}
                data-tip={geteilt ? "Freigegebenes Postfach — zum Umsortieren ziehen." : "Eigenes Konto — zum Umsortieren ziehen."}
                title={geteilt ? "Freigegebenes Postfach — zum Umsortieren ziehen." : "Eigenes Konto — zum Umsortieren ziehen."}
                onClick={() => zuUmschalten(geteiltZu, setGeteiltZu, "zarn.geteiltZu", p.adresse)}
                onContextMenu={(e) => popupOeffnen(e, p.adresse, null, `oben in „${p.adresse}"`)}
              >
                <i className={`ph ${zu ? "ph-caret-right" : "ph-caret-down"}`} />
                <i className={`ph ${geteilt ? "ph-users-three" : "ph-envelope-simple"}`} />
                <span className="postfach-name" title={p.adresse}>
                  {p.adresse}
                </span>
              </div>
              {!zu &&
                (p.ordner.length === 0 ? (
                  <p className="leisten-leer">Der erste Abgleich läuft …</p>
                ) : (
                  <ul className="ordner-baum">{baum(p.ordner).map((k) => zeile(k, p.adresse, false))}</ul>
                ))}
            </section>
          );
        })}
        {ausgang.length > 0 && (
          <div
            className={`ordner-zeile postausgang${offen === POSTAUSGANG_WAHL ? " aktiv" : ""}${haengt ? " haengt" : ""}`}
            data-ordner="Postausgang"
            data-leisten-eintrag=""
            role="treeitem"
            aria-selected={offen === POSTAUSGANG_WAHL}
            data-tip="Mails auf diesem Rechner, die noch nicht beim Server angekommen sind — nicht der Ordner „Postausgang“ des Postfachs"
            onClick={() => oeffnen(POSTAUSGANG_WAHL)}
          >
            <span className="caret" />
            <i className="ph ph-tray-arrow-up" />
            <span className="ordner-name">
              <span>Postausgang</span>
              <small>noch auf diesem Rechner</small>
              {ausgangWarum && (
                <small className="ausgang-grund" data-tip={ausgangWarum.satz}>
                  <i className="ph ph-warning-circle" aria-hidden="true" /> {ausgangWarum.kurz}
                </small>
              )}
            </span>
            <span className="zahl">{zahl(ausgang.length)}</span>
          </div>
        )}
      </div>

      {menue && (
        <div ref={menueRef} className="kontextmenue" style={{ left: menue.x, top: menue.y }} role="menu" onClick={(e) => e.stopPropagation()}>
          <button role="menuitem" onClick={() => (setMenue(null), void favoritUmschalten(menue))}>
            {menue.ordner.favorit ? "Aus Favoriten entfernen" : "Zu Favoriten hinzufügen"}
          </button>
          <button role="menuitem" onClick={(e) => popupOeffnen(e, menue.konto, menue.ordner.id, `unter „${menue.ordner.name}"`)}>
            Neuer Unterordner
          </button>
          {(menue.ordner.role === "trash" || menue.ordner.role === "junk") && (
            <>
              <hr />
              <button
                role="menuitem"
                className="warnung"
                onClick={() => {
                  setMenue(null);
                  setLeeren({ ordner: menue.ordner, konto: menue.konto, laeuft: false });
                }}
              >
                Ordner leeren
              </button>
            </>
          )}
        </div>
      )}

      {popup && (
        <div ref={popupRef} className="ordner-popup" style={{ left: popup.x, top: popup.y }} role="dialog" aria-label="Neuer Ordner">
          <h4>Neuer Ordner {popup.ort}</h4>
          <input
            autoFocus
            placeholder="Name des Ordners"
            value={popup.name}
            onChange={(e) => setPopup({ ...popup, name: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Escape") setPopup(null);
              if (e.key === "Enter") void anlegen();
            }}
          />
          {popup.fehler && <p className="fehler">{popup.fehler}</p>}
          <div className="karte-knoepfe">
            <button className="knopf" onClick={() => setPopup(null)}>
              Abbrechen
            </button>
            <button className="knopf akzent" onClick={() => void anlegen()}>
              {popup.laeuft ? "Wird angelegt …" : "Anlegen"}
            </button>
          </div>
        </div>
      )}

      {leeren && (
        <div className="schleier" onMouseDown={(e) => e.target === e.currentTarget && !leeren.laeuft && setLeeren(null)}>
          <div className="karte" role="dialog" aria-label="Ordner leeren">
            <h3>„{leeren.ordner.name}" leeren?</h3>
            <p>
              Alles darin wird <b>endgültig</b> gelöscht, <b>samt Unterordnern</b> — kein Papierkorb dahinter, kein Zurückholen.
              Ein Abgleich bringt nichts wieder.
              {leeren.ordner.total > 0 && (
                <>
                  {" "}Hier liegen <b>{leeren.ordner.total}</b> Nachrichten; auf dem Server können es mehr sein, als bisher geholt
                  wurden. Weg ist dort trotzdem alles.
                </>
              )}
            </p>
            <div className="karte-knoepfe">
              <button className="knopf" onClick={() => !leeren.laeuft && setLeeren(null)}>
                Abbrechen
              </button>
              <button className="knopf warnung" onClick={() => void endgueltigLeeren()}>
                {leeren.laeuft ? "Wird geleert …" : "Endgültig leeren"}
              </button>
            </div>
          </div>
        </div>
      )}
    </nav>
  );
}

function useMailStandRunde(): number {
  const [r, setR] = useState(mailStand.lesen().runde);
  useEffect(() => mailStand.folgen(() => setR(mailStand.lesen().runde)), []);
  return r;
}
