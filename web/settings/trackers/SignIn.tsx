// Signing in to one site: the site's sign-in form, its waiting state and its failure words.
import { useState } from "react";
import type { TrackerClient } from "../../app/trackers/common";
import {
  connectTracker,
  connectTrackerWithPassword,
  connectTrackerWithToken,
  openTrackerPage,
  trackerConnecting,
  trackerState,
} from "../../app/trackers/store";
import { detailOf } from "../../app/trackers/core";
import { useTrackerState } from "../../app/trackers/useTrackers";
import { errorText } from "./parts";

export function SignIn({ client: c }: { client: TrackerClient }) {
  const st = useTrackerState();
  const s = st.sites[c.id];
  const [values, setValues] = useState<Record<string, string>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [detail, setDetail] = useState("");
  if (!c.configured())
    return <p>{c.name} needs Kavrel to be registered with it first. It's coming in a later update.</p>;
  if (c.login === "oauth")
    return (
      <div className="trk-signin">
        <p>
          Kavrel opens {c.site} in your browser to sign in, then comes back here. Your sign-in stays on this
          computer.
        </p>
        {s.error && <p className="trk-error">{s.error}</p>}
        {s.error && s.errorDetail && <p className="trk-error-detail">Details: {s.errorDetail}</p>}
        <button type="button" className="kav-btn accent-solid" onClick={() => void connectTracker(c.id)}>
          {s.pending ? "Try again" : `Connect ${c.name}`}
        </button>
        {s.pending && (
          <p className="trk-dim-text">Waiting for {c.name}… finish signing in in your browser.</p>
        )}
      </div>
    );
  const fields =
    c.login === "token"
      ? [{ name: "token", label: "Access token", type: "password", autoComplete: "off" }]
      : (c.loginFields ?? []);
  const ready = fields.every((f) => (values[f.name] ?? "").trim() !== "");
  const submit = async () => {
    setBusy(true);
    setError("");
    setDetail("");
    try {
      if (c.login === "token") await connectTrackerWithToken(c.id, values.token ?? "");
      else await connectTrackerWithPassword(c.id, values.username ?? "", values.password ?? "");
      await trackerConnecting(c.id);
      const after = trackerState().sites[c.id];
      if (after.error) {
        setError(after.error);
        setDetail(after.errorDetail);
      } else setValues({});
    } catch (e) {
      setError(errorText(e, `${c.name} didn't sign you in.`));
      setDetail(detailOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="trk-signin"
      onSubmit={(e) => {
        e.preventDefault();
        if (ready && !busy) void submit();
      }}
    >
      {c.login === "token" ? (
        <p>
          {c.tokenHelp?.label}{" "}
          <button type="button" className="kav-link" onClick={() => openTrackerPage(c.tokenHelp!.url)}>
            Open {c.site}
          </button>
        </p>
      ) : (
        <p>{c.loginNote}</p>
      )}
      {fields.map((f) => (
        <label key={f.name} className="trk-field">
          <span>{f.label}</span>
          <input
            className="kav-input"
            type={f.type}
            autoComplete={f.autoComplete}
            value={values[f.name] ?? ""}
            onChange={(e) => setValues({ ...values, [f.name]: e.target.value })}
          />
        </label>
      ))}
      {error && <p className="trk-error">{error}</p>}
      {error && detail && <p className="trk-error-detail">Details: {detail}</p>}
      <button type="submit" className="kav-btn accent-solid" disabled={!ready || busy}>
        {busy ? "Signing in…" : `Connect ${c.name}`}
      </button>
    </form>
  );
}
