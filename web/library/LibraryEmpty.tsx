// What the library shows when no series is listed: no match, still scanning, unreadable folders or no library yet.
import { openAddLibrary } from "../app/roots/roots";

export function EmptyState(props: {
  search: string;
  scanning: boolean;
  libraryExists: boolean;
  unreadable: string[];
}) {
  const { search, scanning, libraryExists, unreadable } = props;
  if (search)
    return (
      <div className="lib-empty">
        <h2>No matches for “{search}”</h2>
        <p>Try a different title, author, or genre. Search also looks through alternate titles.</p>
      </div>
    );
  if (scanning)
    return (
      <div className="lib-empty">
        <h2>Scanning your folder…</h2>
        <p>Reading chapter files locally.</p>
      </div>
    );
  if (unreadable.length > 0)
    return (
      <div className="lib-empty" role="alert">
        <h2>Kavrel can't read this folder</h2>
        {unreadable.map((m) => (
          <p key={m} className="lib-empty-reason">
            {m}
          </p>
        ))}
        <p>Give Kavrel access to the folder, or pick another one.</p>
        <button type="button" className="kav-btn accent-solid" onClick={openAddLibrary}>
          Choose folder…
        </button>
      </div>
    );
  return (
    <div className="lib-empty">
      <h2>{libraryExists ? "No series found here" : "Your library is empty"}</h2>
      <p>
        Pick the folder where your manga lives. Each subfolder becomes a series; kavrel counts the chapters
        locally.
      </p>
      <button type="button" className="kav-btn accent-solid" onClick={openAddLibrary}>
        Choose folder…
      </button>
    </div>
  );
}
