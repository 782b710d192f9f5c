import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { DEFAULT_THEME, themeShareCode, type CustomTheme, type SavedTheme } from "../app/theme/theme";
import { ThemeBuilder } from "./ThemeBuilder";

afterEach(cleanup);

let latest: { custom: CustomTheme; saved: SavedTheme[] } = { custom: DEFAULT_THEME, saved: [] };

function Harness({
  custom: c0 = DEFAULT_THEME,
  saved: s0 = [],
}: {
  custom?: CustomTheme;
  saved?: SavedTheme[];
}) {
  const [custom, setCustom] = useState(c0);
  const [saved, setSaved] = useState(s0);
  useEffect(() => {
    latest = { custom, saved };
  });
  return <ThemeBuilder custom={custom} saved={saved} setCustom={setCustom} setSaved={setSaved} covers={[]} />;
}

const savedOf = (name: string, t: Partial<CustomTheme>, id = name): SavedTheme => ({
  ...DEFAULT_THEME,
  ...t,
  id,
  name,
});

describe("theme builder", () => {
  it("takes a typed accent once it reads as a colour and shows the accent again on leaving", () => {
    render(<Harness />);
    const hex = screen.getByLabelText("Accent hex") as HTMLInputElement;
    fireEvent.change(hex, { target: { value: "#abc" } });
    expect(latest.custom.accent).toBe("#aabbcc");
    fireEvent.change(hex, { target: { value: "#ab" } });
    expect(latest.custom.accent).toBe("#aabbcc"); // not a colour: nothing changes
    expect(hex.value).toBe("#ab");
    const hint = "That isn't a colour, so the accent stays #aabbcc. Type it in hex, like #4f8cff.";
    expect(screen.getByRole("alert").textContent).toBe(hint);
    fireEvent.blur(hex);
    expect(hex.value).toBe("#aabbcc");
    expect(screen.getByRole("alert").textContent).toBe(hint); // the refusal stays said
    fireEvent.change(hex, { target: { value: "#abcdef" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("saves an unnamed theme as My theme 3 beside two others, then knows it", () => {
    const saved = [savedOf("Dusk", { accent: "#112233" }), savedOf("Dawn", { accent: "#445566" })];
    render(<Harness saved={saved} />);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    const added = latest.saved[2]!;
    expect(added.name).toBe("My theme 3");
    expect(added.id).toMatch(/^[0-9a-z]{8}$/);
    expect(screen.getByRole("status").textContent).toBe("Saved “My theme 3”");
    expect(screen.getByText("This is “My theme 3”.")).toBeTruthy();
  });

  it("tells a saved theme apart by its success colour, and updates the selected one", () => {
    const saved = [savedOf("Dusk", { success: "#00ff00" })];
    render(<Harness saved={saved} />);
    expect(screen.queryByText("This is “Dusk”.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Dusk" }));
    expect(screen.getByText("This is “Dusk”.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Accent hex"), { target: { value: "123456" } });
    fireEvent.click(screen.getByRole("button", { name: "Update “Dusk”" }));
    expect(latest.saved).toEqual([{ ...saved[0], accent: "#123456" }]);
    fireEvent.click(screen.getByRole("button", { name: "Delete Dusk" }));
    expect(latest.saved).toEqual([]);
    expect(screen.queryByRole("button", { name: /Update/ })).toBeNull();
  });

  it("loads a theme code and refuses text that is none", () => {
    render(<Harness />);
    const field = screen.getByLabelText("Paste a theme code");
    const load = screen.getByRole("button", { name: "Load" }) as HTMLButtonElement;
    expect(load.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "KAV2-l-zzzzzz-1-2-3-x-x" } });
    fireEvent.click(load);
    expect(screen.getByRole("status").textContent).toBe("That isn't a Kavrel theme code");
    expect(latest.custom).toEqual(DEFAULT_THEME);
    const theme: CustomTheme = { ...DEFAULT_THEME, base: "light", accent: "#e0568f", warmth: -20 };
    fireEvent.change(field, { target: { value: themeShareCode(theme) } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(latest.custom).toEqual(theme);
    expect(screen.getByRole("status").textContent).toBe("Theme loaded");
    expect((field as HTMLInputElement).value).toBe("");
  });
});
