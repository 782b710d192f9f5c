/* A small X11 client for the desktop smoke test, which runs without a window manager:
 *   xprobe find CLASS        id of the largest top-level window (100 × 100 or more) of that WM_CLASS
 *                          (hex), or nothing
 *   xprobe title ID          the window's title (_NET_WM_NAME, else WM_NAME)
 *   xprobe state ID          viewable | unmapped | unviewable | gone
 *   xprobe close ID          asks the window to close (WM_DELETE_WINDOW), as a window manager would
 *   xprobe click ID X Y      a real left click at (X, Y) inside the window (XTest)
 * Exit status 0 on success, 1 when the window does not exist, 2 on bad usage. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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

static int title(Display *d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(d, w, net, 0, 65536, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8) {
        printf("%s\n", (char *)data);
        XFree(data);
        return 0;
    }
    if (data) XFree(data);
    char *name = NULL;
    if (XFetchName(d, w, &name) && name) {
        printf("%s\n", name);
        XFree(name);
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

static int click(Display *d, Window w, int x, int y) {
    int rx, ry;
    Window child;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child) || gone) return 1;
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XSync(d, False);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    XTestFakeButtonEvent(d, 1, False, 50);
    XSync(d, False);
    return 0;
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
    Window w = (Window)strtoul(argv[2], NULL, 0);
    int rc = 2;
    if (strcmp(cmd, "title") == 0) rc = title(d, w);
    else if (strcmp(cmd, "state") == 0) rc = state(d, w);
    else if (strcmp(cmd, "close") == 0) rc = close_window(d, w);
    else if (strcmp(cmd, "click") == 0 && argc == 5) rc = click(d, w, atoi(argv[3]), atoi(argv[4]));
    XCloseDisplay(d);
    return rc;
}
