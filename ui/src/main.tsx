import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./style/index.css";
import { RootView } from "./RootView";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <RootView />
  </StrictMode>,
);
