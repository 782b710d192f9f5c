// Every view the frame can show, one line per view id, for example
//   registerView("organize", lazyView(() => import("./tools/OrganizePage")));
// The library page registers its component itself, so it is part of the first paint.
import "./app/chrome";
import "./library/register";
import "./editor/register";
import "./service/register";
import "./settings/trackers/register";
import { lazyView, registerView } from "./app/views";

registerView(
  "organize",
  lazyView(() => import("./tools/organize/OrganizePage")),
);
registerView(
  "optimize",
  lazyView(() => import("./tools/optimize/OptimizePage")),
);
registerView(
  "series",
  lazyView(() => import("./library/series/SeriesView")),
);
registerView(
  "reader",
  lazyView(() => import("./reader/ReaderView")),
);
registerView(
  "duplicates",
  lazyView(() => import("./tools/duplicates/DuplicatesPage")),
);
registerView(
  "pages",
  lazyView(() => import("./tools/pages/PagesView")),
);
registerView(
  "share",
  lazyView(() => import("./tools/share/SharePage")),
);
registerView(
  "settings",
  lazyView(() => import("./settings/SettingsPage")),
);
// Requests and contributions.
registerView(
  "requests",
  lazyView(() => import("./service/requests/RequestsPage")),
);
registerView(
  "plugins",
  lazyView(() => import("./settings/plugins/PluginsPage")),
);
registerView(
  "collections",
  lazyView(() => import("./library/collections/CollectionsView")),
);
registerView(
  "downloads",
  lazyView(() => import("./sources/downloads/DownloadsPage")),
);
registerView(
  "discover",
  lazyView(() => import("./sources/discover/DiscoverPage")),
);
// Automation flows.
registerView(
  "flows",
  lazyView(() => import("./tools/flows/FlowsPage")),
);
import "./music/register";
// The own profile and badges.
import "./service/profileRegister";
// Other readers, follows, rankings and the Social page.
import "./service/socialRegister";
registerView(
  "user",
  lazyView(() => import("./service/ReaderPage")),
);
registerView(
  "social",
  lazyView(() => import("./service/SocialPage")),
);
