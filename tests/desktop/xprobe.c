/* A small X11 client for the desktop smoke test, which runs without a window manager:
 *   xprobe find CLASS        id of the largest top-level window (100 × 100 or more) of that WM_CLASS
 *                          (hex), or nothing
 *   xprobe title ID          the window's title (_NET_WM_NAME, else WM_NAME)
 *   xprobe state ID          viewable | unmapped | unviewable | gone
 *   xprobe close ID          asks the window to close (WM_DELETE_WINDOW), as a window manager would
 *   xprobe resize ID W H     resizes the window, as a window manager would on the user's behalf
 *   xprobe named TITLE       id of a viewable top-level window with exactly this title (hex), or nothing
 *   xprobe wm-maximize ID S  waits up to S seconds for the window's request to be maximised and
 *                          grants it as a window manager would (state property, screen size); prints
 *                          "waiting" once it listens and "maximized" once it granted the request
 *   xprobe maximized ID      yes | no, from the window's _NET_WM_STATE
 * Exit status 0 on success, 1 when the window does not exist, 2 on bad usage. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static int gone;
static int on_error(Display *d, XErrorEvent *e) {
    (void)d;
    if (e->error_code == BadWindow || e->error_code == BadDrawable) gone = 1;
    return 0;
}

static int has_delete_protocol(Display *d, Window w) {
    Atom *protocols = NULL;
    int n = 0, found = 0;
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    if (XGetWMProtocols(d, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i) found |= protocols[i] == del;
        XFree(protocols);
    }
    return found;
}

static int find(Display *d, const char *cls) {
    Window root_ret, parent, *children = NULL, best = 0;
    unsigned n = 0;
    long best_area = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        XClassHint hint;
        if (!XGetClassHint(d, children[i], &hint)) continue;
        int match = (hint.res_name && strcasecmp(hint.res_name, cls) == 0) ||
                    (hint.res_class && strcasecmp(hint.res_class, cls) == 0);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        XWindowAttributes a;
        if (!match || !has_delete_protocol(d, children[i]) || !XGetWindowAttributes(d, children[i], &a)) continue;
        /* GTK's client-leader window carries the class too; it is tiny. */
        if (a.width < 100 || a.height < 100) continue;
        long area = (long)a.width * a.height;
        if (area > best_area) best_area = area, best = children[i];
    }
    if (children) XFree(children);
    if (!best) return 1;
    printf("0x%lx\n", (unsigned long)best);
    return 0;
}

/* The window's title (_NET_WM_NAME, else WM_NAME) in a buffer to free(), or NULL. */
static char *title_of(Display *d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    char *out = NULL;
    if (XGetWindowProperty(d, w, net, 0, 65536, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8) {
        out = strdup((char *)data);
    } else {
        char *name = NULL;
        if (XFetchName(d, w, &name) && name) {
            out = strdup(name);
            XFree(name);
        }
    }
    if (data) XFree(data);
    return out;
}

static int named(Display *d, const char *wanted) {
    Window root_ret, parent, *children = NULL, found = 0;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n);
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        char *t = title_of(d, children[i]);
        if (t && strcmp(t, wanted) == 0) found = children[i];
        free(t);
    }
    if (children) XFree(children);
    if (!found) return 1;
    printf("0x%lx\n", (unsigned long)found);
    return 0;
}

static int title(Display *d, Window w) {
    char *t = title_of(d, w);
    if (t) {
        printf("%s\n", t);
        free(t);
        return 0;
    }
    return gone ? 1 : 0;
}

static int state(Display *d, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || gone) {
        puts("gone");
        return 1;
    }
    puts(a.map_state == IsViewable ? "viewable" : a.map_state == IsUnmapped ? "unmapped" : "unviewable");
    return 0;
}

static int close_window(Display *d, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    return gone ? 1 : 0;
}

static int resize(Display *d, Window w, int width, int height) {
    XResizeWindow(d, w, (unsigned)width, (unsigned)height);
    XSync(d, False);
    return gone ? 1 : 0;
}

static int is_max_request(Display *d, XEvent *e, Window w) {
    Atom vert = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    Atom horz = XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    if (e->type != ClientMessage || e->xclient.window != w) return 0;
    if (e->xclient.message_type != XInternAtom(d, "_NET_WM_STATE", False)) return 0;
    long action = e->xclient.data.l[0]; /* 1 add, 2 toggle */
    Atom a = (Atom)e->xclient.data.l[1], b = (Atom)e->xclient.data.l[2];
    return (action == 1 || action == 2) && (a == vert || a == horz || b == vert || b == horz);
}

static int wm_maximize(Display *d, Window w, int seconds) {
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);
    puts("waiting");
    fflush(stdout);
    struct pollfd pfd = {ConnectionNumber(d), POLLIN, 0};
    for (int waited = 0; waited < seconds * 10;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (!is_max_request(d, &e, w)) continue;
            Atom state[2] = {XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                             XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
            XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                            (unsigned char *)state, 2);
            XWindowAttributes ra;
            XGetWindowAttributes(d, root, &ra);
            XMoveResizeWindow(d, w, 0, 0, (unsigned)ra.width, (unsigned)ra.height);
            XSync(d, False);
            puts("maximized");
            return gone ? 1 : 0;
        }
        if (poll(&pfd, 1, 100) == 0) ++waited;
    }
    return 1;
}

static int maximized(Display *d, Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char *data = NULL;
    int vert = 0, horz = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                           &after, &data) == Success && data) {
        Atom *atoms = (Atom *)data;
        for (unsigned long i = 0; i < n; ++i) {
            vert |= atoms[i] == XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False);
            horz |= atoms[i] == XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        }
        XFree(data);
    }
    puts(vert && horz ? "yes" : "no");
    return gone ? 1 : 0;
}

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fputs("xprobe: cannot open the display\n", stderr);
        return 2;
    }
    XSetErrorHandler(on_error);
    const char *cmd = argv[1];
    if (strcmp(cmd, "find") == 0) return find(d, argv[2]);
    if (strcmp(cmd, "named") == 0) return named(d, argv[2]);
    Window w = (Window)strtoul(argv[2], NULL, 0);
    int rc = 2;
    if (strcmp(cmd, "title") == 0) rc = title(d, w);
    else if (strcmp(cmd, "state") == 0) rc = state(d, w);
    else if (strcmp(cmd, "close") == 0) rc = close_window(d, w);
    else if (strcmp(cmd, "resize") == 0 && argc == 5) rc = resize(d, w, atoi(argv[3]), atoi(argv[4]));
    else if (strcmp(cmd, "wm-maximize") == 0 && argc == 4) rc = wm_maximize(d, w, atoi(argv[3]));
    else if (strcmp(cmd, "maximized") == 0) rc = maximized(d, w);
    XCloseDisplay(d);
    return rc;
}
