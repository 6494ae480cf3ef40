// Stand-in for a screen that is not built yet.
export function Platzhalter({ titel, icon, text }: { titel: string; icon: string; text?: string }) {
  return (
    <section className="platzhalter" data-platzhalter={titel}>
      <i className={`ph ${icon} platzhalter-icon`} aria-hidden="true" />
      <h2>{titel}</h2>
      <p>{text ?? `${titel} kommt in einem späteren Ausbau. Hier entsteht der Bildschirm dafür.`}</p>
    </section>
  );
}
