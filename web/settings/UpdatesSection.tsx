// Settings: updates.
import { useState } from "react";
import { APP_VERSION } from "../app/notify/news";
import { checkForUpdatesNow } from "../app/update/updates";
import { openUrl } from "../app/plugins/opener";
import { serviceOrigin } from "../app/bridge/deployment";
import { Row, SettingsSection } from "./rows";

export function UpdatesSection({ say }: { say(text: string): void }) {
  const [checking, setChecking] = useState(false);
  return (
    <SettingsSection anchor="updates" title="App updates">
      <Row label={`Version v${APP_VERSION}`}>
        <button
          type="button"
          className="kav-btn"
          disabled={checking}
          onClick={() => {
            setChecking(true);
            void checkForUpdatesNow()
              .then((m) => m && say(m))
              .finally(() => setChecking(false));
          }}
        >
          Check for updates
        </button>
      </Row>
      <Row label="Changelog">
        <button
          type="button"
          className="kav-btn"
          onClick={() => void openUrl(`${serviceOrigin()}/changelog`).catch(() => {})}
        >
          View changelog ↗
        </button>
      </Row>
    </SettingsSection>
  );
}
