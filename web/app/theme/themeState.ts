// The appearance settings as the settings page edits them: each setter stores and re-applies,
// and the whole state is read again when settings arrive from the account.
import { useCallback, useEffect, useState } from "react";

import { onAppEvent } from "../bridge/appEvents";
import {
  setBackdrop,
  storedBackdrop,
  storedBackdropStats,
  type BackdropSettings,
} from "../backdrop/backdrop";
import {
  applyStoredAppearance,
  setAutoPair,
  setCustom,
  setFont,
  setSaved,
  setTheme,
  storedAutoPair,
  storedCustom,
  storedFont,
  storedSaved,
  storedThemeName,
  type AutoPair,
  type SavedTheme,
} from "./theme";

function read() {
  return {
    theme: storedThemeName(),
    custom: storedCustom(),
    saved: storedSaved(),
    autoPair: storedAutoPair(),
    font: storedFont(),
    backdrop: storedBackdrop(),
    backdropStats: storedBackdropStats(),
  };
}

export function useThemeState() {
  const [state, setState] = useState(read);
  useEffect(
    () =>
      onAppEvent("kavrel:settings-synced", () => {
        applyStoredAppearance();
        setState(read());
      }),
    [],
  );
  const after = useCallback(<A extends unknown[]>(set: (...a: A) => unknown) => {
    return (...a: A) => {
      set(...a);
      setState(read());
    };
  }, []);
  return {
    ...state,
    setTheme: after((name: string) => setTheme(name)),
    setCustom: after((theme: unknown) => setCustom(theme)),
    setSaved: after((list: SavedTheme[]) => setSaved(list)),
    setAutoPair: after((pair: AutoPair) => setAutoPair(pair)),
    setFont: after((font: string) => setFont(font)),
    setBackdrop: after((b: BackdropSettings) => setBackdrop(b)),
    /** Reads the state again, after the picture or its statistics changed. */
    reread: after(() => {}),
  };
}
