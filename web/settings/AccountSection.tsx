// Settings: the Kavrel account.
import { useFrame } from "../app/Frame";
import { SettingsSection } from "./rows";

export function AccountSection() {
  const frame = useFrame();
  const user = frame.accountState.user;
  return (
    <SettingsSection anchor="account" title="Account" hint="Progress and follows sync to this account.">
      {user ? (
        <div className="settings-account">
          {user.imageUrl ? (
            <img className="settings-avatar" src={user.imageUrl} alt="" />
          ) : (
            <span className="settings-avatar" aria-hidden="true">
              {(user.name || user.email || "K").charAt(0).toUpperCase()}
            </span>
          )}
          <div className="settings-account-who">
            <strong>{user.name || "Kavrel account"}</strong>
            <small>{user.email || "Linked desktop account"}</small>
          </div>
          <button type="button" className="kav-btn" onClick={() => frame.account.manageAccount()}>
            Manage account
          </button>
          <button type="button" className="kav-btn" onClick={() => void frame.account.signOut()}>
            Sign out
          </button>
        </div>
      ) : (
        <div className="settings-account">
          <p className="settings-note">
            You're not signed in. Sign in to sync your reading progress and follows across your devices.
          </p>
          <button type="button" className="kav-btn accent-solid" onClick={() => frame.openSignIn()}>
            Sign in
          </button>
        </div>
      )}
    </SettingsSection>
  );
}
