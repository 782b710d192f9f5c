// A page for the browser tests alone: the OPDS section by itself, as the settings page will hold
// it, over the stored theme. Never part of the application's build.
import { createRoot } from "react-dom/client";

import { loadDesktopToken } from "../account/client";
import { OpdsSection } from "../opds/OpdsSection";
// The settings page hands the section its switch; this page stands in for it.
import { applyStoredAppearance } from "../theme/theme";
import "../theme/fonts.css";
import "../theme/index.css";
import "../frame.css";
import "../pieces/pieces.css";
import "../../tools/organize/tools.css";

void loadDesktopToken();
applyStoredAppearance();
const container = document.getElementById("root");
if (container) {
  container.style.padding = "24px";
  createRoot(container).render(<OpdsSection />);
}
