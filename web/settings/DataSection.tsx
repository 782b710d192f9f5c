// Settings: the app's data.
import { clearCatalogCache, clearReadingProgress, forgetLibrary } from "../app/bridge/storage";
import { Row, SettingsSection } from "./rows";

export function DataSection({ say }: { say(text: string): void }) {
  return (
    <SettingsSection
      anchor="data"
      title="Local data"
      hint="Originals on disk are never touched. These only clear kavrel's locally-cached state."
    >
      <Row label="Catalog & scan cache">
        <button
          type="button"
          className="kav-btn"
          onClick={() =>
            say(`Cleared ${clearCatalogCache()} cached items. Refresh the catalog or rescan to rebuild.`)
          }
        >
          Clear cache
        </button>
      </Row>
      <Row label="Reading progress">
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            clearReadingProgress();
            say("Reading progress reset. Restart to see series as unread.");
          }}
        >
          Reset progress
        </button>
      </Row>
      <Row label="Forget library folder">
        <button
          type="button"
          className="kav-btn"
          onClick={() => {
            forgetLibrary();
            say("Library folder forgotten. Restart, then add a folder again.");
          }}
        >
          Clear library
        </button>
      </Row>
    </SettingsSection>
  );
}

// ---------------------------------------------------------------------------------------------
// The page
