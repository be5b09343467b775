// Whether the component is still mounted: answers that arrive after it has gone change nothing.
import { useEffect, useRef, type RefObject } from "react";

export function use_mounted(): RefObject<boolean> {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
