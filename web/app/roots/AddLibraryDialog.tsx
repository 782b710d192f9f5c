// The "Add library" dialog: a folder on this computer, or network storage found by its address
// (the reachable connection is picked by probing the candidates' ports) and then its series.
import { useRef, useState, type KeyboardEvent } from "react";

import { chooseFolder as chooseFolderDialog, netCheckPorts, netMount } from "../bridge/commands";
import { useModalDialog } from "../pieces/dialogs";
import { baseName } from "../pieces/format";
import { platform } from "../titlebar/platform";
import {
  EXAMPLE_SHARE,
  EXAMPLE_WEBDAV,
  parseServerAddress,
  unreachableMessage,
  USER_MESSAGE,
  USER_PATTERN,
  type ProtocolChoice,
} from "./address";
import { SeriesChooser } from "./SeriesChooser";
import {
  addLibraryFolder,
  chooseFolder,
  closeAddLibrary,
  closeLibrarySeries,
  setLibrarySeries,
} from "./roots";
import { includeOf, type RemoteRecord } from "./store";
import "./roots.css";

const EXAMPLES: { label: string; address: string; choice: ProtocolChoice }[] = [
  { label: "NAS (Synology, QNAP, TrueNAS, Unraid…)", address: "smb://nas.local/manga", choice: "smb" },
  { label: "Shared folder on a Windows PC", address: "\\\\DESKTOP-PC\\Manga", choice: "smb" },
  {
    label: "Nextcloud / ownCloud",
    address: "https://cloud.example.com/remote.php/dav/files/me/Manga",
    choice: "webdav",
  },
  { label: "Hetzner Storage Box", address: "u12345.your-storagebox.de/backup", choice: "auto" },
  { label: "Any other WebDAV server", address: "https://dav.example.com/manga", choice: "webdav" },
];

const systemName = () => {
  const p = platform();
  return p === "windows" ? "Windows" : p === "mac" ? "macOS" : "";
};

type Step = "choose" | "network" | "series";

export function AddLibraryDialog() {
  const { headingId, props } = useModalDialog();
  const [step, setStep] = useState<Step>("choose");
  const [address, setAddress] = useState("");
  const [choice, setChoice] = useState<ProtocolChoice>("auto");
  const [user, setUser] = useState("");
  const [examples, setExamples] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState("");
  const [picked, setPicked] = useState<{ folder: string; remote: RemoteRecord } | null>(null);
  const open = useRef(true);
  const close = () => {
    open.current = false;
    closeAddLibrary();
  };
  const edited = () => setError("");

  const connect = async () => {
    setError("");
    setNote("");
    const parsed = parseServerAddress(address, choice);
    if (!parsed.ok) {
      setError(parsed.error);
      return;
    }
    const { candidates, host, label } = parsed.value;
    const name = user.trim() || parsed.value.user;
    if (!USER_PATTERN.test(name)) {
      setError(USER_MESSAGE);
      return;
    }
    try {
      setBusy("Checking which connections your network allows…");
      const ports = [...new Set(candidates.map((c) => c.port))];
      const answer = (await netCheckPorts(host, ports)) ?? [];
      if (!open.current) return;
      const isOpen = new Set(answer.filter((a) => a.open).map((a) => a.port));
      const chosen = candidates.find((c) => isOpen.has(c.port));
      if (!chosen) throw new Error(unreachableMessage(host, candidates));
      if (candidates.length > 1 && chosen.protocol === "webdav")
        setNote("SMB didn't get through on this network, so this connects over WebDAV.");
      setBusy(`Connecting to ${label} — sign in if ${systemName() || "your system"} asks…`);
      const mounted = (await netMount(chosen.url, name || null)) ?? "";
      if (!open.current) return;
      setBusy("Choose the folder that holds your series…");
      const folder = await chooseFolderDialog(
        "Choose the folder that holds your series",
        mounted || undefined,
      );
      if (!open.current) return;
      setBusy("");
      if (!folder) {
        setNote(`${label} is connected. Choose its manga folder to finish.`);
        return;
      }
      setPicked({ folder, remote: { url: chosen.url, user: name, protocol: chosen.protocol, label } });
      setStep("series");
    } catch (e) {
      if (!open.current) return;
      setBusy("");
      const message = e instanceof Error ? e.message : String(e);
      if (message !== "cancelled") setError(message);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape" && !busy) {
      e.stopPropagation();
      close();
    }
  };
  const showWebdavWarning = platform() === "mac" && (choice === "webdav" || /^https?:/i.test(address.trim()));

  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && !busy && close()}>
      <div {...props} className="kav-confirm rt-dialog" onKeyDown={onKeyDown}>
        <div className="kav-confirm-eyebrow">Add library</div>
        {step === "choose" && (
          <>
            <h2 id={headingId} className="kav-confirm-title">
              Where are your series?
            </h2>
            <button
              type="button"
              className="rt-big"
              onClick={() => {
                close();
                void chooseFolder();
              }}
            >
              <strong>Folder on this computer</strong>
              <span>A folder on this disk or a drive plugged into it.</span>
            </button>
            <button type="button" className="rt-big" onClick={() => setStep("network")}>
              <strong>Network storage</strong>
              <span>A NAS, a shared folder on another computer, or any SMB or WebDAV server.</span>
            </button>
          </>
        )}
        {step === "network" && (
          <>
            <h2 id={headingId} className="kav-confirm-title">
              Connect network storage
            </h2>
            <label className="rt-field">
              <span>Server address</span>
              <input
                className="kav-input"
                value={address}
                placeholder={`${EXAMPLE_SHARE}  or  ${EXAMPLE_WEBDAV}`}
                onChange={(e) => {
                  setAddress(e.target.value);
                  edited();
                }}
                onKeyDown={(e) => e.key === "Enter" && !busy && address.trim() && void connect()}
              />
            </label>
            <button
              type="button"
              className="kav-link rt-examples-toggle"
              onClick={() => setExamples((x) => !x)}
            >
              {examples ? "Hide examples" : "Where do I find the address?"}
            </button>
            {examples && (
              <ul className="rt-examples">
                {EXAMPLES.map((x) => (
                  <li key={x.label}>
                    <button
                      type="button"
                      className="rt-example"
                      onClick={() => {
                        setAddress(x.address);
                        setChoice(x.choice);
                        edited();
                      }}
                    >
                      <strong>{x.label}</strong>
                      <code>{x.address}</code>
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <label className="rt-field">
              <span>Connect with</span>
              <select
                className="kav-input"
                value={choice}
                onChange={(e) => {
                  setChoice(e.target.value as ProtocolChoice);
                  edited();
                }}
              >
                <option value="auto">Automatic</option>
                <option value="smb">SMB</option>
                <option value="webdav">WebDAV</option>
              </select>
            </label>
            <label className="rt-field">
              <span>
                User <em>(optional)</em>
              </span>
              <input
                className="kav-input"
                value={user}
                onChange={(e) => {
                  setUser(e.target.value);
                  edited();
                }}
              />
            </label>
            <p className="rt-note">
              Automatic tries SMB first, then WebDAV. {systemName() || "Your system"} asks for the password
              and can remember it — Kavrel never sees it.
            </p>
            {showWebdavWarning && (
              <p className="rt-note">
                Over WebDAV, macOS downloads a whole volume to read it, so a volume takes a moment to open.
                Kavrel won't download anything in the background.
              </p>
            )}
            {note && (
              <p className="rt-note" role="status">
                {note}
              </p>
            )}
            {busy && (
              <p className="rt-busy" role="status">
                <span className="kav-spinner" aria-hidden="true" />
                {busy}
              </p>
            )}
            {error && (
              <p className="rt-error" role="alert">
                {error}
              </p>
            )}
            <div className="kav-confirm-buttons">
              <button type="button" className="kav-link" onClick={() => setStep("choose")}>
                ← Back
              </button>
              <span style={{ flex: 1 }} />
              <button type="button" className="kav-btn" onClick={close}>
                Cancel
              </button>
              <button
                type="button"
                className="kav-btn accent-solid"
                disabled={!!busy || !address.trim()}
                onClick={() => void connect()}
              >
                Connect
              </button>
            </div>
          </>
        )}
        {step === "series" && picked && (
          <>
            <h2 id={headingId} className="kav-confirm-title">
              Which series?
            </h2>
            <SeriesChooser
              folder={picked.folder}
              initial={null}
              startWithSome
              saveLabel="Add library"
              onBack={() => setStep("network")}
              onCancel={close}
              onSave={(list) => {
                close();
                void addLibraryFolder(picked.folder, picked.remote, list);
              }}
            />
          </>
        )}
      </div>
    </div>
  );
}

/** "Library series": which series of one root are brought in. */
export function LibrarySeriesDialog({ root }: { root: string }) {
  const { headingId, props } = useModalDialog();
  return (
    <div className="kav-dim" onPointerDown={(e) => e.target === e.currentTarget && closeLibrarySeries()}>
      <div
        {...props}
        className="kav-confirm rt-dialog"
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            closeLibrarySeries();
          }
        }}
      >
        <div className="kav-confirm-eyebrow">Library series</div>
        <h2 id={headingId} className="kav-confirm-title">
          Series from {baseName(root)}
        </h2>
        <SeriesChooser
          folder={root}
          initial={includeOf(root)}
          saveLabel="Save"
          onCancel={closeLibrarySeries}
          onSave={(list) => {
            closeLibrarySeries();
            void setLibrarySeries(root, list);
          }}
        />
      </div>
    </div>
  );
}
