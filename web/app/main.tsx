// Starts the front end: the frame takes the whole window. The views register themselves before
// this module runs (see ../main.tsx).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installApiFetch } from "./apiFetch";
import { Frame } from "./Frame";
import "./index.css";
import "./frame.css";

void installApiFetch();

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Frame />
    </StrictMode>,
  );
}
