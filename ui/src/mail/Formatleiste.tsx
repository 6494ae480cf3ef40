// The formatting buttons of the rich-text editors (automatic reply, notes): each applies one editing
// command to the selection of the focused editor and then reports the change.
import type { ReactNode } from "react";

const BEFEHLE: [string, string, string][] = [
  ["bold", "ph-text-b", "Fett"],
  ["italic", "ph-text-italic", "Kursiv"],
  ["underline", "ph-text-underline", "Unterstrichen"],
  ["strikeThrough", "ph-text-strikethrough", "Durchgestrichen"],
  ["insertUnorderedList", "ph-list-bullets", "Aufzählung"],
  ["insertOrderedList", "ph-list-numbers", "Nummerierung"],
  ["formatBlock:blockquote", "ph-quotes", "Zitat"],
  ["removeFormat", "ph-text-t-slash", "Formatierung entfernen"],
];

export function Formatleiste({ aus = false, geaendert, children }: { aus?: boolean; geaendert(): void; children?: ReactNode }) {
  return (
    <div className="formatleiste">
      {BEFEHLE.map(([b, icon, titel]) => (
        <button
          key={b}
          title={titel}
          aria-label={titel}
          disabled={aus}
          // The editor keeps its selection: the button never takes the focus.
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            const [cmd, arg] = b.split(":");
            document.execCommand(cmd!, false, arg);
            geaendert();
          }}
        >
          <i className={`ph ${icon}`} />
        </button>
      ))}
      {children}
    </div>
  );
}
