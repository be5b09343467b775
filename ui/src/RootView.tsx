import { useEffect, useState } from "react";
import { MotionConfig, MotionGlobalConfig } from "motion/react";
import { REDUCED_MOTION } from "./foundation/flags";
import { current_route, fragment_params, type Route } from "./foundation/routes";
import { MainWindowView } from "./main-window/MainWindowView";
import { RegionSelectorView } from "./views/RegionSelectorView";
import { BorderOverlayView } from "./views/BorderOverlayView";
import { CountdownOverlayView } from "./views/CountdownOverlayView";

// "noanim" turns every scripted animation into a jump to its end state.
if (REDUCED_MOTION) MotionGlobalConfig.skipAnimations = true;

interface Location {
  route: Route;
  params: string;
}

function read_location(): Location {
  return { route: current_route(), params: fragment_params().toString() };
}

function view_of(location: Location) {
  switch (location.route) {
    case "selector":
      return <RegionSelectorView />;
    case "border":
      return <BorderOverlayView params={new URLSearchParams(location.params)} />;
    case "countdown":
      return <CountdownOverlayView params={new URLSearchParams(location.params)} />;
    case "main":
      return <MainWindowView />;
  }
}

export function RootView() {
  const [location, set_location] = useState(read_location);

  useEffect(() => {
    const on_hash_change = () =>
      set_location((previous) => {
        const next = read_location();
        return next.route === previous.route && next.params === previous.params ? previous : next;
      });
    window.addEventListener("hashchange", on_hash_change);
    return () => window.removeEventListener("hashchange", on_hash_change);
  }, []);

  // Keyed so that a change of route drops the old view with its state; the overlays read their
  // parameters once, so new parameters start them afresh as well.
  const key = location.route === "main" ? "main" : `${location.route}?${location.params}`;
  return (
    <MotionConfig reducedMotion={REDUCED_MOTION ? "always" : "user"}>
      <div key={key} className="root-view" data-route={location.route}>
        {view_of(location)}
      </div>
    </MotionConfig>
  );
}
