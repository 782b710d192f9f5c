import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installApiFetch } from "./apiFetch";
import { Root } from "./Root";
import "./index.css";

void installApiFetch();

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
