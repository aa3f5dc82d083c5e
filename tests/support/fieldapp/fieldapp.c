/* fieldapp: a small GTK 3 application whose one text field receives what the
 * delivery tests type, paste and edit, so that they can read what really
 * arrived. It is reachable through AT-SPI like any GTK application.
 *
 *   fieldapp entry|text|password [--text TEXT] [--select START END] [--title TITLE] [--no-focus]
 *
 *   entry     a single-line GtkEntry
 *   text      a multi-line GtkTextView
 *   password  a GtkEntry with its text hidden (AT-SPI role password text)
 *   --text    the field's text at start
 *   --select  the selection at start, in characters (START < END)
 *   --title   the window title (default "fieldapp")
 *   --no-focus  the field never takes the keyboard focus (its window may)
 *
 * It writes messages to standard output, each a header line
 * "<kind> <byte count>" followed by exactly that many bytes and a line feed:
 *
 *   ready    the window is shown; the payload is its X window id in decimal,
 *            0 on Wayland (GDK_BACKEND=wayland), which has no global ids
 *   focus    the field gained ("in") or lost ("out") the keyboard focus
 *   changed  the field's text changed; the payload is the whole new text
 *   text     answer to SIGUSR1; the payload is the whole text
 *
 * SIGTERM and SIGINT end it. */

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  GtkWidget *window;
  GtkWidget *field;
  GtkTextBuffer *buffer; /* the text view's buffer; NULL for entries */
} FieldApp;

static void emit(const char *kind, const char *payload, size_t length) {
  printf("%s %zu\n", kind, length);
  fwrite(payload, 1, length, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

static gchar *field_text(FieldApp *app) {
  if (app->buffer != NULL) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(app->buffer, &start, &end);
    return gtk_text_buffer_get_text(app->buffer, &start, &end, TRUE);
  }
  return g_strdup(gtk_entry_get_text(GTK_ENTRY(app->field)));
}

static void emit_text(FieldApp *app, const char *kind) {
  gchar *text = field_text(app);
  emit(kind, text, strlen(text));
  g_free(text);
}

static void on_changed(gpointer unused, FieldApp *app) {
  (void)unused;
  emit_text(app, "changed");
}

static gboolean on_focus_in(GtkWidget *widget, GdkEvent *event, FieldApp *app) {
  (void)widget, (void)event, (void)app;
  emit("focus", "in", 2);
  return FALSE;
}

static gboolean on_focus_out(GtkWidget *widget, GdkEvent *event, FieldApp *app) {
  (void)widget, (void)event, (void)app;
  emit("focus", "out", 3);
  return FALSE;
}

static gboolean on_usr1(gpointer data) {
  emit_text((FieldApp *)data, "text");
  return G_SOURCE_CONTINUE;
}

static gboolean on_quit(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_map(GtkWidget *window, GdkEvent *event, FieldApp *app) {
  (void)event, (void)app;
  GdkWindow *gdk_window = gtk_widget_get_window(window);
  unsigned long xid = GDK_IS_X11_WINDOW(gdk_window) ? (unsigned long)gdk_x11_window_get_xid(gdk_window) : 0;
  gchar id[32];
  int length = g_snprintf(id, sizeof id, "%lu", xid);
  emit("ready", id, (size_t)length);
}

static void select_range(FieldApp *app, int start, int end) {
  if (app->buffer != NULL) {
    GtkTextIter from, to;
    gtk_text_buffer_get_iter_at_offset(app->buffer, &from, start);
    gtk_text_buffer_get_iter_at_offset(app->buffer, &to, end);
    gtk_text_buffer_select_range(app->buffer, &to, &from);
  } else {
    gtk_editable_select_region(GTK_EDITABLE(app->field), start, end);
  }
}

static int usage(void) {
  fprintf(stderr, "usage: fieldapp entry|text|password [--text TEXT] [--select START END] [--title TITLE] [--no-focus]\n");
  return 2;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return usage();
  const char *kind = argv[1];
  const char *text = "";
  const char *title = "fieldapp";
  int select_start = -1, select_end = -1;
  gboolean focus = TRUE;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--text") == 0 && i + 1 < argc) {
      text = argv[++i];
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (strcmp(argv[i], "--no-focus") == 0) {
      focus = FALSE;
    } else if (strcmp(argv[i], "--select") == 0 && i + 2 < argc) {
      select_start = atoi(argv[++i]);
      select_end = atoi(argv[++i]);
    } else {
      return usage();
    }
  }

  FieldApp app = {0};
  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(app.window), title);
  gtk_window_set_default_size(GTK_WINDOW(app.window), 480, 240);
  if (strcmp(kind, "text") == 0) {
    app.field = gtk_text_view_new();
    app.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(app.field));
    gtk_text_buffer_set_text(app.buffer, text, -1);
    g_signal_connect(app.buffer, "changed", G_CALLBACK(on_changed), &app);
  } else if (strcmp(kind, "entry") == 0 || strcmp(kind, "password") == 0) {
    app.field = gtk_entry_new();
    if (strcmp(kind, "password") == 0) gtk_entry_set_visibility(GTK_ENTRY(app.field), FALSE);
    gtk_entry_set_text(GTK_ENTRY(app.field), text);
    g_signal_connect(app.field, "changed", G_CALLBACK(on_changed), &app);
  } else {
    return usage();
  }
  gtk_container_add(GTK_CONTAINER(app.window), app.field);
  if (focus) {
    gtk_widget_grab_focus(app.field);
  } else {
    gtk_widget_set_can_focus(app.field, FALSE);
  }
  if (select_start >= 0 && select_end > select_start) select_range(&app, select_start, select_end);

  g_signal_connect(app.field, "focus-in-event", G_CALLBACK(on_focus_in), &app);
  g_signal_connect(app.field, "focus-out-event", G_CALLBACK(on_focus_out), &app);
  g_signal_connect(app.window, "map-event", G_CALLBACK(on_map), &app);
  g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGUSR1, on_usr1, &app);
  g_unix_signal_add(SIGTERM, on_quit, NULL);
  g_unix_signal_add(SIGINT, on_quit, NULL);

  gtk_widget_show_all(app.window);
  gtk_main();
  return 0;
}
