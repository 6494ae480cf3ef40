// What a tab shows when it cannot reach the program: opened without the secret link, restored by the browser, or
// left from an earlier run. One sentence that says how to open the program, and nothing to click that cannot work.
import { useLayoutEffect, useRef } from "react";
import { OHNE_ZUGANG } from "../api/bruecke";
import { aussehenLesen, wurzelSetzen } from "./aussehen";

// The command stays on one line.
const BEFEHL = "„korbel --browser“";
const [vor, nach] = OHNE_ZUGANG.split(BEFEHL) as [string, string];

export function OhneZugang() {
  const wurzel = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (wurzel.current) wurzelSetzen(wurzel.current, aussehenLesen());
  }, []);
  return (
    <div className="ohne-zugang" ref={wurzel}>
      <p role="alert">
        {vor}
        <span className="ohne-zugang-befehl">{BEFEHL}</span>
        {nach}
      </p>
    </div>
  );
}
