// The product logo as a data URL, drawn from app-logo.svg (see scripts/render-logo.mjs).
import logo_png from "../assets/app-logo.png?inline";

export const APP_LOGO: string = logo_png;
