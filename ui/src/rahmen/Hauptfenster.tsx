// The main window: top bar, left rail, the current module's screen, progress bar, status bar and
// the overlay hosts; it runs the polls that keep the UI current.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { aktuellerTransport, api, editorEndungenSetzen, verbindeOrdner } from "../api";
import type { AdresseDto, FortschrittDto, PluginEditorDto, StatusDto } from "../api";
import * as B from "../bildschirme";
import { AUSSEHEN_EREIGNIS, SCHLUESSEL, aussehenLesen, schalterAn, schreiben, wurzelSetzen } from "./aussehen";
import { useBeschaeftigt } from "./Beschaeftigt";
import { RahmenKontext, pdfLaden, type Rahmen, type VerfassenVorgabe } from "./dienste";
import { HINWEIS_TITEL, abgleichLauf, ausgangLauf, standLauf, zubehoerLauf, type HinweisTitel } from "./durchlaeufe";
import { istRueckfrage } from "../mail/rueckfrage";
import { erstabgleich } from "./erstabgleich";
import { fensterOeffnen, fensterPfade } from "./fenster";
import { Kopfleiste } from "./Kopfleiste";
import { useKopfTitel } from "./kopftitel";
import { Leiste } from "./Leiste";
import {
  ansichtTitel, beitraegeAus, navigationFolgen, navigationLesen, sichtbareNavigation, type Ansicht, type Beitrag,
  type ModulId,
} from "./navigation";
import { Statusleiste } from "./Statusleiste";
import { behalteneLesen, modulVon, oeffnenWuenschen, type Behalten } from "./behalten";
import { TooltipSchicht } from "./Tooltips";
import { Wiederholer } from "./wiederholung";
import { updateFolgen, updatePruefenGeteilt, updateVerfuegbar } from "./updateFlagge";
import { useZustimmung } from "./Zustimmung";
import { neueMailTaste } from "./tasten";
import { quarantaeneAdresse } from "../spam/Quarantaene";
import { brueckeInstallieren } from "../plugins/bruecke";
import { pluginListeEinmal } from "../plugins/liste";
import { useMailAuswahl } from "../assistent/chat/auswahl";

export const TAKT = {
  abgleich: 300_000,
  stand: 3_000,
  behalten: 15_000,
  zubehoerErst: 4_000,
  zubehoer: 900_000,
  adressenErst: 4_000,
  update: 3_600_000,
  mcp: 1_000,
  agentArbeit: 1_000,
  agentChat: 2_000,
  agentRuhe: 6_000,
};

type Hinweise = Partial<Record<HinweisTitel, string>>;

export const NEUE_DOKUMENTE = [
  { endung: "docx", icon: "ph-file-doc", label: "Dokument", tip: "Neues Dokument (Word, .docx)" },
  { endung: "xlsx", icon: "ph-file-xls", label: "Tabelle", tip: "Neue Tabelle (Excel, .xlsx)" },
  { endung: "pptx", icon: "ph-projector-screen", label: "Folien", tip: "Neue Präsentation (PowerPoint, .pptx)" },
] as const;

function agentHatArbeit(stand: unknown): boolean {
  if (!stand || typeof stand !== "object") return false;
  const s = stand as Record<string, unknown>;
  return (typeof s.wartend === "number" && s.wartend > 0) || s.arbeitet === true;
}

export function Hauptfenster() {
  const wurzel = useRef<HTMLDivElement>(null);
  const [aussehen, setAussehen] = useState(aussehenLesen);
  const [ansicht, setAnsicht] = useState<Ansicht>("mail");
  const [nachricht, setNachricht] = useState<string | null>(null);
  const [navigation, setNavigation] = useState(navigationLesen);
  const [beitraege, setBeitraege] = useState<Beitrag[]>([]);
  // The relay plug-in's quarantine page is installed: the rail shows "Spam".
  const [quarantaeneDa, setQuarantaeneDa] = useState(false);
  const [pluginAnfrage, setPluginAnfrage] = useState<{ plugin: string; beitrag: string; kontext: unknown } | null>(null);
  const [status, setStatus] = useState<StatusDto | null>(null);
  const [fortschritt, setFortschritt] = useState<FortschrittDto | null>(null);
  const [wiederhergestellt, setWiederhergestellt] = useState(0);
  const [hinweise, setHinweise] = useState<Hinweise>({});
  const [behalten, setBehalten] = useState<Behalten[]>([]);
  // Remounts the screen that a kept entry is opened in, so that it takes the entry into its editor.
  const [modulRunde, setModulRunde] = useState(0);
  const [fassung, setFassung] = useState("");
  const [editor, setEditor] = useState<PluginEditorDto | null>(null);
  const [neuLaden, setNeuLaden] = useState(0);
  const [updateDa, setUpdateDa] = useState(updateVerfuegbar);
  const [assistentAn, setAssistentAn] = useState(() => schalterAn(SCHLUESSEL.assistent));
  const mailAuswahl = useMailAuswahl();
  const [mcpFragen, setMcpFragen] = useState<unknown[]>([]);
  const [mcpFehler, setMcpFehler] = useState<{ text: string; n: number } | null>(null);
  const [agentStand, setAgentStand] = useState<unknown>(null);
  const [offen, setOffen] = useState({ palette: false, ansicht: false, rueckmeldung: false, einrichtung: false });
  const [verfassen, setVerfassen] = useState<{ offen: boolean; vorgabe: VerfassenVorgabe }>({ offen: false, vorgabe: {} });
  const { beschaeftigt, karte: beschaeftigtKarte } = useBeschaeftigt();
  const { zustimmungErfragen, dialog: zustimmungDialog } = useZustimmung();
  const abgleich = useRef<Wiederholer | null>(null);
  const zubehoer = useRef<Wiederholer | null>(null);
  const adressen = useRef<Promise<AdresseDto[]> | null>(null);
  // The assistant column opens and closes itself; it reports whether it shows, for the pace of the agent poll.
  const chatOffenRef = useRef(false);
  const chatSichtbar = useCallback((sichtbar: boolean) => void (chatOffenRef.current = sichtbar), []);
  const beitraegeRef = useRef(beitraege);
  beitraegeRef.current = beitraege;

  const hinweisSetzen = useCallback((titel: HinweisTitel, text: string | null) => {
    setHinweise((h) => {
      if ((h[titel] ?? null) === (text || null)) return h;
      const neu = { ...h };
      if (text) neu[titel] = text;
      else delete neu[titel];
      return neu;
    });
  }, []);
  const raufzaehlen = useCallback(() => setNeuLaden((n) => n + 1), []);
  // The status panel's "Erneut versuchen" for what the outbox gave up on: each such entry is tried anew.
  const ausgangErneut = useCallback(async () => {
    const liste = await api.postausgang().catch(() => []);
    for (const e of liste) {
      if (e.haengt && !istRueckfrage(e.fehler)) await api.postausgangErneut({ marke: e.marke }).catch(() => undefined);
    }
    hinweisSetzen("Postausgang", null);
    raufzaehlen();
  }, [hinweisSetzen, raufzaehlen]);

  // What editors could not save: read again with the lists, after a discard at once.
  const behaltenLaden = useCallback(() => void behalteneLesen(api).then(setBehalten, () => undefined), []);
  useEffect(behaltenLaden, [behaltenLaden, neuLaden, ansicht]);
  const behaltenOeffnen = useCallback((b: Behalten) => {
    const ziel = modulVon(b.art);
    if (!ziel) return;
    oeffnenWuenschen(b);
    setAnsicht(ziel);
    setModulRunde((n) => n + 1);
  }, []);
  const behaltenVerwerfen = useCallback(
    async (b: Behalten) => {
      await api.entwurfVerwerfen({ marke: b.marke, konto: b.konto }).catch(() => undefined);
      behaltenLaden();
    },
    [behaltenLaden],
  );

  // Before the frame is painted: the page's static frame gives way to this one without a frame of no look.
  useLayoutEffect(() => {
    if (wurzel.current) wurzelSetzen(wurzel.current, aussehen);
  }, [aussehen]);

  // The first frame draws the frame alone, the screen shows its loading state; the screen follows in the next
  // frame, and the other screens' chunks come once it is there.
  const [bildDa, setBildDa] = useState(false);
  useEffect(() => {
    let uhr: ReturnType<typeof setTimeout> | undefined;
    const bild = requestAnimationFrame(() => {
      uhr = setTimeout(() => {
        setBildDa(true);
        setTimeout(() => void B.bildschirmeVorladen(), 0);
      }, 0);
    });
    return () => {
      cancelAnimationFrame(bild);
      clearTimeout(uhr);
    };
  }, []);

  useEffect(() => {
    const aufSpeicher = () => {
      setAussehen(aussehenLesen());
      setAssistentAn(schalterAn(SCHLUESSEL.assistent));
    };
    window.addEventListener("storage", aufSpeicher);
    window.addEventListener(AUSSEHEN_EREIGNIS, aufSpeicher);
    const aus = navigationFolgen(setNavigation);
    return () => {
      window.removeEventListener("storage", aufSpeicher);
      window.removeEventListener(AUSSEHEN_EREIGNIS, aufSpeicher);
      aus();
    };
  }, []);

  // The sync counter as it stood before the screens below load their lists (asked while the frame is first drawn,
  // ahead of their effects): mail stored between a list's first load and the first poll is then seen as a change.
  const [ersterStand] = useState(() => api.syncStand().catch(() => null));

  // The polls of the main window; they start when the frame shows and stop when it goes.
  useEffect(() => {
    const live = api.live;
    const r = {
      status: setStatus,
      fortschritt: setFortschritt,
      wiederhergestellt: setWiederhergestellt,
      hinweis: hinweisSetzen,
      neuLaden: raufzaehlen,
    };
    const polls: Wiederholer[] = [];
    const poll = (lauf: () => Promise<unknown>, abstand: () => number | null, erstes = 0) =>
      polls.push(new Wiederholer(lauf, { abstand, erstes }).start());

    api.status().then(setStatus, () => undefined);
    abgleich.current = new Wiederholer(() => abgleichLauf(api, r), { abstand: () => TAKT.abgleich }).start();
    const gesehen = { wert: null as number | null };
    poll(async () => {
      if (gesehen.wert === null) gesehen.wert = await ersterStand;
      await standLauf(api, gesehen, r);
    }, () => TAKT.stand);
    poll(() => ausgangLauf(api, r), () => TAKT.stand);
    // The kept entries ask the core itself, which a synchronisation holds: at a calmer pace than the outbox.
    if (live) poll(() => behalteneLesen(api).then(setBehalten), () => TAKT.behalten);
    if (live) {
      zubehoer.current = new Wiederholer(() => zubehoerLauf(api, r, erstabgleich), { abstand: () => TAKT.zubehoer, erstes: TAKT.zubehoerErst });
      polls.push(zubehoer.current.start());
    }
    api.fassung().then(setFassung, () => setFassung(""));
    api.pluginEditor().then(
      (e) => {
        setEditor(e);
        editorEndungenSetzen(e.da ? e.endungen : []);
      },
      () => setEditor(null),
    );
    const adressUhr = setTimeout(() => {
      adressen.current ??= api.adressen().catch(() => {
        adressen.current = null;
        return [];
      });
    }, TAKT.adressenErst);
    pluginListeEinmal().then((l) => {
      setBeitraege(beitraegeAus(l));
      setQuarantaeneDa(quarantaeneAdresse(l, false) !== null);
    });
    if (live)
      api.konten().then(
        (k) => {
          erstabgleich.seitenbeginn(k.map((x) => x.adresse));
          if (k.length === 0) setOffen((o) => ({ ...o, einrichtung: true }));
        },
        () => undefined,
      );
    const updateAus = updateFolgen(setUpdateDa);
    poll(async () => void (await updatePruefenGeteilt()), () => TAKT.update);
    if (live) {
      // A failed poll keeps the list and shows its text in the overlay's alert line until a poll succeeds.
      let mcpFehlschlaege = 0;
      poll(async () => {
        try {
          setMcpFragen((await api.mcpFragen()) as unknown[]);
          setMcpFehler(null);
        } catch (e) {
          setMcpFehler({ text: e instanceof Error ? e.message : String(e), n: ++mcpFehlschlaege });
        }
      }, () => TAKT.mcp);
      let letzterStand: unknown = null;
      poll(
        async () => {
          if (document.hidden) return;
          letzterStand = await api.agentStand();
          setAgentStand(letzterStand);
        },
        () => (agentHatArbeit(letzterStand) ? TAKT.agentArbeit : chatOffenRef.current ? TAKT.agentChat : TAKT.agentRuhe),
      );
    }
    return () => {
      abgleich.current?.stopp();
      updateAus();
      for (const p of polls) p.stopp();
      clearTimeout(adressUhr);
    };
  }, [ersterStand, hinweisSetzen, raufzaehlen]);

  const verfassenOeffnen = useCallback((vorgabe: VerfassenVorgabe = {}) => setVerfassen({ offen: true, vorgabe }), []);

  // The plug-in page bridge, installed once with the plug-in list of this window.
  const zustimmungRef = useRef(zustimmungErfragen);
  zustimmungRef.current = zustimmungErfragen;
  useEffect(() => {
    let aus: (() => void) | null = null;
    let aktiv = true;
    pluginListeEinmal().then((l) => {
      if (!aktiv) return;
      aus = brueckeInstallieren(l, {
        werkzeugListe: (a) => api.werkzeugListe(a),
        werkzeugRufen: (a) => api.werkzeugRufen(a),
        werkzeugFreigeben: (a) => api.werkzeugFreigeben(a),
        zustimmungErfragen: (f) => zustimmungRef.current(f),
      });
    });
    return () => {
      aktiv = false;
      aus?.();
    };
  }, []);

  // Browser events and keys the frame listens to.
  useEffect(() => {
    const pluginOeffnen = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      if (beitraegeRef.current.some((b) => b.plugin === d.plugin && b.id === d.beitrag)) {
        setPluginAnfrage({ plugin: d.plugin, beitrag: d.beitrag, kontext: d.kontext });
        setAnsicht("plugins");
      }
    };
    const pavonOeffnen = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      const ziel: Record<string, ModulId> = { kontakt: "kontakte", termin: "kalender", notiz: "notizen", dokument: "dateien" };
      if (d.art === "mail") {
        const kennung = String(d.kennung ?? "");
        setNachricht(d.konto ? verbindeOrdner(String(d.konto), kennung) : kennung);
        setAnsicht("mail");
      } else if (typeof d.art === "string" && ziel[d.art]) {
        setAnsicht(ziel[d.art]!);
      }
    };
    const entwurfOeffnen = (e: Event) => {
      const d = (e as CustomEvent).detail ?? {};
      verfassenOeffnen({
        konto: d.konto ?? null,
        an: Array.isArray(d.an) ? d.an : typeof d.an === "string" && d.an !== "" ? [d.an] : [],
        text: typeof d.text === "string" ? d.text : "",
        antwortModus: true,
      });
    };
    const taste = (e: KeyboardEvent) => {
      const strg = e.ctrlKey || e.metaKey;
      if (strg && !e.altKey && e.key.toLowerCase() === "k") {
        e.preventDefault();
        setOffen((o) => ({ ...o, palette: !o.palette }));
      } else if (neueMailTaste(e, aktuellerTransport())) {
        e.preventDefault();
        verfassenOeffnen({});
      } else if (e.key === "Escape") {
        setOffen((o) => ({ ...o, palette: false, ansicht: false, einrichtung: false }));
      }
    };
    window.addEventListener("korbel-plugin-oeffnen", pluginOeffnen);
    window.addEventListener("pavon-oeffnen", pavonOeffnen);
    window.addEventListener("pavon-entwurf-oeffnen", entwurfOeffnen);
    window.addEventListener("keydown", taste);
    return () => {
      window.removeEventListener("korbel-plugin-oeffnen", pluginOeffnen);
      window.removeEventListener("pavon-oeffnen", pavonOeffnen);
      window.removeEventListener("pavon-entwurf-oeffnen", entwurfOeffnen);
      window.removeEventListener("keydown", taste);
    };
  }, [verfassenOeffnen]);

  const rahmen: Rahmen = useMemo(
    () => ({
      live: api.live,
      neuLaden,
      status,
      beschaeftigt,
      hinweisSetzen,
      ansichtWechseln: setAnsicht,
      verfassenOeffnen,
      adressbuch: () =>
        (adressen.current ??= api.adressen().catch(() => {
          adressen.current = null;
          return [] as AdresseDto[];
        })),
      // After connecting or changing accounts: mail, and a mailbox new to the page its calendar too, at once.
      abgleichen: () => {
        abgleich.current?.danach();
        zubehoer.current?.danach();
      },
      zustimmungErfragen,
      pdfLaden,
      nachricht,
      nachrichtWaehlen: setNachricht,
    }),
    [neuLaden, status, beschaeftigt, hinweisSetzen, verfassenOeffnen, zustimmungErfragen, nachricht],
  );

  const neuesDokument = async (endung: string) => {
    try {
      const s = await api.bearbeitungNeu({ endung });
      hinweisSetzen("Neues Dokument", null);
      await fensterOeffnen(fensterPfade.bearbeiten(s.schluessel), `${s.name} – Vexo Pavon`, "bearbeiten");
    } catch (fehler) {
      hinweisSetzen("Neues Dokument", String(fehler));
    }
  };

  const assistentUmschalten = () => {
    const an = !assistentAn;
    schreiben(SCHLUESSEL.assistent, an ? "an" : "aus");
    setAssistentAn(an);
  };

  const eintraege = sichtbareNavigation(navigation, beitraege, quarantaeneDa);
  const modulTitel = useKopfTitel();
  const vorlagen = editor?.da ? NEUE_DOKUMENTE.filter((d) => editor.vorlagen.includes(d.endung)) : [];
  const liste = HINWEIS_TITEL.filter((t) => hinweise[t]).map((t) => ({ titel: t, text: hinweise[t]! }));
  const zu = (k: keyof typeof offen) => () => setOffen((o) => ({ ...o, [k]: false }));
  const Modul = ansicht !== "plugins" && ansicht !== "einstellungen" ? B.MODUL_BILDSCHIRME[ansicht] : null;

  return (
    <RahmenKontext.Provider value={rahmen}>
      <div className="app" ref={wurzel}>
        <Kopfleiste
          titel={(ansicht === "mail" && modulTitel) || ansichtTitel(ansicht)}
          edition={aussehen.edition}
          assistentAn={assistentAn}
          beitraege={beitraege.filter((b) => b.ort === "werkzeugleiste")}
          paletteOeffnen={() => setOffen((o) => ({ ...o, palette: true }))}
          assistentUmschalten={assistentUmschalten}
          rueckmeldung={() => setOffen((o) => ({ ...o, rueckmeldung: true }))}
          ansicht={() => setOffen((o) => ({ ...o, ansicht: !o.ansicht }))}
        />
        <div className="mitte">
          <Leiste
            eintraege={eintraege}
            beitraege={beitraege}
            aktiv={ansicht}
            pluginAktiv={ansicht === "plugins" ? pluginAnfrage : null}
            namen={schalterAn(SCHLUESSEL.leistennamen)}
            vorlagen={vorlagen}
            updateDa={updateDa}
            waehlen={setAnsicht}
            neuesDokument={neuesDokument}
            chatKnopf={<B.AssistentStarter />}
          />
          <main className="inhalt" data-ansicht={ansicht}>
            {Modul &&
              (bildDa ? (
                <Suspense fallback={<p className="leer">Wird geladen …</p>}>
                  <Modul key={modulRunde} />
                </Suspense>
              ) : (
                <p className="leer">Wird geladen …</p>
              ))}
            {ansicht === "plugins" &&
              (pluginAnfrage ? (
                <B.PluginSeite {...pluginAnfrage} beitraege={beitraege} />
              ) : (
                <p className="leer">Plugin nicht verfügbar. Nach dem Einspielen Vexo Pavon neu starten.</p>
              ))}
            {ansicht === "einstellungen" && (
              <Suspense fallback={<p className="leer">Einstellungen werden geladen …</p>}>
                <B.Einstellungen />
              </Suspense>
            )}
          </main>
          <B.AssistentSpalte stand={agentStand} mail={mailAuswahl} sichtbarMelden={chatSichtbar} />
        </div>
        <Statusleiste
          status={status}
          fortschritt={fortschritt}
          hinweise={liste}
          fassung={fassung}
          live={api.live}
          wiederhergestellt={wiederhergestellt}
          ausgangErneut={ausgangErneut}
          behalten={behalten}
          behaltenOeffnen={behaltenOeffnen}
          behaltenVerwerfen={(b) => void behaltenVerwerfen(b)}
          geoeffnet={behaltenLaden}
        />
        <B.UEBERLAGERUNGEN.palette offen={offen.palette} schliessen={zu("palette")} />
        <B.UEBERLAGERUNGEN.verfassen offen={verfassen.offen} vorgabe={verfassen.vorgabe} schliessen={() => setVerfassen({ offen: false, vorgabe: {} })} />
        <B.UEBERLAGERUNGEN.ansicht offen={offen.ansicht} schliessen={zu("ansicht")} />
        <B.UEBERLAGERUNGEN.rueckmeldung offen={offen.rueckmeldung} schliessen={zu("rueckmeldung")} />
        <B.UEBERLAGERUNGEN.einrichtung
          offen={offen.einrichtung}
          schliessen={() => {
            setOffen((o) => ({ ...o, einrichtung: false }));
          }}
        />
        <B.Erinnerungen />
        <B.McpFreigaben fragen={mcpFragen} abfragefehler={mcpFehler} />
        <B.SpamFrage />
        {beschaeftigtKarte}
        {zustimmungDialog}
        <TooltipSchicht />
      </div>
    </RahmenKontext.Provider>
  );
}
