// The settings section "MCP": switching the MCP server on and off, the granted data areas, the automatic
// approvals, the access key and the set-up help for outside AI programs.
import { useEffect, useState } from "react";
import { api } from "../api";
import "./mcp.css";

export interface McpKonfig {
  aktiv: boolean;
  rechte: string[];
  automatisch: string[];
}
interface WerkzeugStand {
  name: string;
  beschreibung: string;
  recht: string;
  bestaetigung: boolean;
}
export interface McpStand {
  config: McpKonfig;
  laeuft: boolean;
  url: string;
  fehler: string | null;
  rechte: [string, string][];
  werkzeuge: WerkzeugStand[];
  auto_optionen: [string, string][];
}

export const STANDARD_URL = "http://127.0.0.1:38473/mcp";

const BEREICHE: [string, string][] = [
  ["Mail", "mail-"],
  ["Kalender", "kalender-"],
  ["Kontakte", "kontakte-"],
  ["Aufgaben", "aufgaben-"],
  ["Notizen", "notizen-"],
];

const fehlerText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The instruction an AI assistant gets to set the connection up; the key is never part of it. */
export function anweisung(url: string): string {
  return [
    `Richte Vexo Pavon als MCP-Server in deinem lokalen KI-Programm auf diesem Rechner ein. Verwende Streamable HTTP mit der URL ${url}. Der Server muss in Vexo Pavon unter Einstellungen → MCP aktiviert sein; Vexo Pavon muss geöffnet bleiben.`,
    "Für die Authentifizierung ist ein Bearer-Token nötig. Verwende dafür eine Umgebungsvariable namens KORBEL_MCP_TOKEN oder die sichere Geheimnisverwaltung des MCP-Clients. Der Schlüssel ist in Vexo Pavon über „Zugriffsschlüssel anzeigen“ verfügbar. Bitte fordere mich nicht auf, ihn in diesen Chat zu kopieren, und schreibe ihn nicht in Projektdateien, URLs, Befehlsverlauf oder Protokolle. Leite mich stattdessen zur sicheren lokalen Eingabe an.",
    'Wenn du auf die MCP-Konfiguration dieses Programms zugreifen kannst, richte die Verbindung ein. Für Codex nutze einen HTTP-MCP-Eintrag mit bearer_token_env_var = "KORBEL_MCP_TOKEN"; für Claude Code einen HTTP-MCP-Eintrag mit dem Header Authorization: Bearer ${KORBEL_MCP_TOKEN}. Wenn du keinen Konfigurationszugriff hast, gib mir die genauen Schritte für dieses Programm. KI-Programme, deren MCP-Formular nur eine Adresse und kein geheimes Authorization-Feld kennt, lassen sich noch nicht anbinden; sag mir diese Grenze ehrlich, statt den Schlüssel in die Adresse oder in Programmargumente zu schreiben.',
    "Lade danach die MCP-Verbindung neu und prüfe nur, ob die freigegebenen Vexo Pavon-Werkzeuge sichtbar sind. Lies oder ändere keine Postfachdaten und versende keine Nachricht allein für diesen Test. Berichte mir, was funktioniert hat und was noch fehlt.",
  ].join("\n\n");
}

export default function McpEinstellungen() {
  const [stand, setStand] = useState<McpStand | null>(null);
  const [aktiv, setAktiv] = useState(false);
  const [rechte, setRechte] = useState<string[]>([]);
  const [automatisch, setAutomatisch] = useState<string[]>([]);
  const [beschaeftigt, setBeschaeftigt] = useState(false);
  const [fehler, setFehler] = useState("");
  const [token, setToken] = useState("");
  const [tokenKopiert, setTokenKopiert] = useState(false);
  const [anweisungKopiert, setAnweisungKopiert] = useState(false);

  const laden = async (stumm = false) => {
    try {
      const s = (await api.mcpStand()) as McpStand;
      setStand(s);
      setAktiv(s.config.aktiv);
      setRechte([...s.config.rechte]);
      setAutomatisch([...s.config.automatisch]);
    } catch (e) {
      if (!stumm) setFehler(fehlerText(e));
    }
  };

  useEffect(() => {
    if (api.live) void laden();
  }, []);

  const speichern = async (neuerSchluessel: boolean) => {
    setBeschaeftigt(true);
    setFehler("");
    setToken("");
    setTokenKopiert(false);
    try {
      await api.mcpEinstellen({ config: { aktiv, rechte, automatisch }, neuerSchluessel });
      await laden();
    } catch (e) {
      setFehler(fehlerText(e));
      await laden(true);
    }
    setBeschaeftigt(false);
  };

  const rechtUmschalten = (recht: string, an: boolean) => {
    if (an) {
      setRechte((r) => [...r, recht]);
      return;
    }
    setRechte((r) => r.filter((x) => x !== recht));
    const betroffen = new Set((stand?.werkzeuge ?? []).filter((w) => w.recht === recht).map((w) => w.name));
    setAutomatisch((a) => a.filter((n) => !betroffen.has(n)));
  };

  const schluesselZeigen = async () => {
    if (token) {
      setToken("");
      return;
    }
    try {
      setToken((await api.mcpSchluessel()) as string);
      setFehler("");
    } catch (e) {
      setFehler(fehlerText(e));
    }
  };

  const url = stand?.url ?? STANDARD_URL;
  const text = anweisung(url);
  const ohneStand = !stand;
  const alarm = fehler || stand?.fehler || "";

  return (
    <section className="mcp-einstellungen">
      <h2>MCP-Server</h2>
      <p>
        Externe KI-Programme können auf die hier freigegebenen Postfachdaten zugreifen. Der Server ist nur auf diesem Rechner erreichbar. Vexo
        Pavon muss dafür geöffnet bleiben.
      </p>
      <label className="mcp-haken">
        <input type="checkbox" checked={aktiv} disabled={ohneStand || beschaeftigt} onChange={(e) => setAktiv(e.target.checked)} />
        MCP aktivieren
      </label>
      <fieldset className="mcp-gruppe" disabled={ohneStand || beschaeftigt}>
        <legend>Freigegebene Datenbereiche</legend>
        {(stand?.rechte ?? []).map(([recht, beschreibung]) => (
          <label key={recht} className="mcp-haken">
            <input type="checkbox" checked={rechte.includes(recht)} onChange={(e) => rechtUmschalten(recht, e.target.checked)} />
            {beschreibung}
          </label>
        ))}
      </fieldset>
      <fieldset className="mcp-gruppe" disabled={ohneStand || beschaeftigt}>
        <legend>Ohne Einzelfrage erlauben</legend>
        <p className="mcp-leise">Nur ausgewählte, lokal korrigierbare Aktionen. Senden, Verschieben und Einladungen fragen immer nach.</p>
        {(stand?.auto_optionen ?? []).map(([name, label]) => {
          const w = stand?.werkzeuge.find((x) => x.name === name);
          const moeglich = !!w && rechte.includes(w.recht);
          return (
            <label key={name} className="mcp-haken">
              <input
                type="checkbox"
                checked={automatisch.includes(name)}
                disabled={!moeglich}
                onChange={(e) => setAutomatisch((a) => (e.target.checked ? [...a, name] : a.filter((n) => n !== name)))}
              />
              {label}
            </label>
          );
        })}
      </fieldset>
      <p>
        Andere schreibende Aufrufe benötigen jedes Mal eine Bestätigung im Vexo Pavon-Hauptfenster. Änderungen an den Freigaben beenden bestehende
        MCP-Sitzungen.
      </p>
      <div className="mcp-knoepfe">
        <button className="knopf akzent" disabled={ohneStand || beschaeftigt} onClick={() => void speichern(false)}>
          Speichern
        </button>
      </div>
      {stand && (
        <p className="mcp-status">
          {stand.laeuft ? "Server läuft" : "Server aus"} · <code>{stand.url}</code>
        </p>
      )}
      {stand?.laeuft && (
        <div className="mcp-token">
          <p>
            Verbindung: Streamable HTTP. Im MCP-Client die URL oben und den Header <code>Authorization: Bearer &lt;Zugriffsschlüssel&gt;</code>{" "}
            hinterlegen.
          </p>
          <div className="mcp-knoepfe">
            <button className="knopf" disabled={beschaeftigt} onClick={() => void schluesselZeigen()}>
              {token ? "Schlüssel verbergen" : "Zugriffsschlüssel anzeigen"}
            </button>
            <button className="knopf" disabled={beschaeftigt} onClick={() => void speichern(true)}>
              Schlüssel erneuern
            </button>
          </div>
          {token && (
            <>
              <pre className="mcp-schluessel">{token}</pre>
              <button
                className="knopf"
                onClick={() =>
                  navigator.clipboard.writeText(token).then(
                    () => setTokenKopiert(true),
                    (e: unknown) => setFehler(`Kopieren fehlgeschlagen: ${fehlerText(e)}`),
                  )
                }
              >
                {tokenKopiert ? "Kopiert" : "Schlüssel kopieren"}
              </button>
            </>
          )}
        </div>
      )}
      <div className="mcp-block">
        <h3>Was der MCP-Server kann</h3>
        <p>
          Die Liste stammt aus den tatsächlich angebotenen Werkzeugen. Nur gespeicherte Freigaben erscheinen im verbundenen KI-Programm. Für Änderungen
          gilt die unten gewählte Bestätigung.
        </p>
        {stand &&
          BEREICHE.map(([titel, praefix]) => {
            const werkzeuge = stand.werkzeuge.filter((w) => w.recht.startsWith(praefix));
            if (werkzeuge.length === 0) return null;
            const frei = werkzeuge.filter((w) => stand.config.rechte.includes(w.recht)).length;
            return (
              <details key={titel} className="mcp-bereich">
                <summary>
                  {titel} · {frei} von {werkzeuge.length} Werkzeugen freigegeben
                </summary>
                <ul>
                  {werkzeuge.map((w) => (
                    <li key={w.name}>
                      <code>{w.name}</code> · {w.beschreibung} ({stand.config.rechte.includes(w.recht) ? "freigegeben" : "gesperrt"}
                      {w.bestaetigung ? (stand.config.automatisch.includes(w.name) ? ", automatisch erlaubt" : ", Bestätigung erforderlich") : ""})
                    </li>
                  ))}
                </ul>
              </details>
            );
          })}
        <p>
          <code>mail.fenster</code> öffnet eine vorbereitete Mail lokal im Verfassen-Fenster, ohne sie zu speichern oder zu senden. Du kannst den
          Empfänger ergänzen und selbst senden. Die Mailwerkzeuge erreichen auch freigegebene Postfächer über das Feld <code>konto</code>. Mit „Mail
          lesen“ lassen sich Anhänge für die KI laden oder nach Bestätigung im Hauptfenster lokal speichern; vorhandene Dateien werden nicht
          überschrieben. Allgemeiner Dateisystemzugriff und Quarantäne sind über MCP nicht verfügbar.
        </p>
      </div>
      <div className="mcp-block">
        <h3>In KI-Programmen verbinden</h3>
        <p>
          1. MCP oben aktivieren, Rechte wählen und speichern. 2. Zugriffsschlüssel anzeigen und sicher im jeweiligen Programm hinterlegen. 3. Programm
          neu verbinden und die Werkzeugliste prüfen. Vexo Pavon muss geöffnet bleiben; die Adresse ist nur auf diesem Rechner erreichbar.
        </p>
        <div className="mcp-anweisung">
          <div className="mcp-anweisung-kopf">
            <strong>Einrichtungsanweisung für die KI</strong>
            <button
              className="knopf"
              onClick={() =>
                navigator.clipboard.writeText(text).then(
                  () => {
                    setAnweisungKopiert(true);
                    setFehler("");
                  },
                  (e: unknown) => setFehler(`Anweisung kopieren fehlgeschlagen: ${fehlerText(e)}`),
                )
              }
            >
              {anweisungKopiert ? "Anweisung kopiert" : "Anweisung kopieren"}
            </button>
          </div>
          <p className="mcp-leise">
            Diesen Text in Codex, Claude Code oder einen anderen lokalen KI-Assistenten einfügen. Der Zugriffsschlüssel ist nicht enthalten.
          </p>
          <pre className="mcp-text">{text}</pre>
        </div>
        <details className="mcp-bereich">
          <summary>Codex (Desktop, CLI und IDE)</summary>
          <p>
            In <code>~/.codex/config.toml</code> eintragen. <code>KORBEL_MCP_TOKEN</code> muss in der Umgebung des gestarteten Codex-Prozesses den Vexo
            Pavon-Zugriffsschlüssel enthalten. Danach Codex neu starten und die MCP-Werkzeuge prüfen.
          </p>
          <pre className="mcp-text">{`[mcp_servers.korbel]\nurl = "${url}"\nbearer_token_env_var = "KORBEL_MCP_TOKEN"\ntool_timeout_sec = 310`}</pre>
          <a href="https://github.com/openai/codex/blob/main/docs/config.md" target="_blank" rel="noreferrer">
            Offizielle Codex-Anleitung
          </a>
        </details>
        <details className="mcp-bereich">
          <summary>Claude Code auf diesem Rechner</summary>
          <p>
            Im Projekt eine <code>.mcp.json</code> mit diesem Eintrag anlegen. <code>KORBEL_MCP_TOKEN</code> im gestarteten Claude-Code-Prozess als
            Umgebungsvariable mit dem Vexo Pavon-Schlüssel bereitstellen. Danach Claude Code neu starten und mit <code>/mcp</code> prüfen.
          </p>
          <pre className="mcp-text">
            {JSON.stringify(
              { mcpServers: { korbel: { type: "http", url, headers: { Authorization: "Bearer ${KORBEL_MCP_TOKEN}" } } } },
              null,
              2,
            )}
          </pre>
          <a href="https://docs.anthropic.com/en/docs/claude-code/mcp" target="_blank" rel="noreferrer">
            Offizielle Claude-Code-Anleitung
          </a>
        </details>
        <details className="mcp-bereich">
          <summary>KI-Programme mit reinem Adressformular</summary>
          <p>
            Manche Desktop-Assistenten speichern lokale HTTP-MCP-Adressen, haben aber kein Feld für einen geheimen Authorization-Header. Der geschützte
            Server lässt sich über ihr MCP-Formular deshalb noch nicht anbinden. Den Schlüssel bitte nicht in die URL oder in Programmargumente
            schreiben.
          </p>
        </details>
        <details className="mcp-bereich">
          <summary>Weitere lokale MCP-Clients</summary>
          <p>
            Wenn der Client Streamable HTTP und eigene Header unterstützt: URL <code>{url}</code>, Header{" "}
            <code>Authorization: Bearer &lt;Zugriffsschlüssel&gt;</code>. Der Client muss auf demselben Rechner laufen. Die Web-Version von Claude und
            Konnektoren, die über die Cloud laufen, erreichen diese lokale Adresse nicht.
          </p>
          <a href="https://support.anthropic.com/en/articles/11503834-building-custom-connectors-via-remote-mcp-servers" target="_blank" rel="noreferrer">
            Claude-Hinweis zu lokalen Adressen
          </a>
        </details>
      </div>
      {alarm && (
        <p className="mcp-fehler" role="alert">
          {alarm}
        </p>
      )}
    </section>
  );
}
