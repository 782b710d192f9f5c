// Runs the start-up check once the frame is up and shows the dialog of an open offer.
import { useEffect, useSyncExternalStore } from "react";

import { push } from "../pieces/toasts";
import { currentOffer, startupUpdateCheck, subscribeUpdates } from "./updates";
import { UpdateDialog } from "./UpdateDialog";

export function useOffer() {
  return useSyncExternalStore(subscribeUpdates, currentOffer, currentOffer);
}

export function UpdateHost() {
  const offer = useOffer();
  useEffect(() => {
    let mounted = true;
    void startupUpdateCheck(() => mounted).then((message) => message && push(message));
    return () => {
      mounted = false;
    };
  }, []);
  return offer ? <UpdateDialog key={offer.update.rid} offer={offer} /> : null;
}
