/* dlgplugin.h - the C interface between the ODBC driver and its windowed dialog plugin
   (libvtrodbcqt.so). The driver asks the plugin's table by version; a plugin that does not
   offer that version answers null and the driver stays headless.

   The driver describes a dialog (vtr_dlg_desc: its controls and its pages' controls) and
   hands the plugin the dialog core's entry points (vtr_dlg_core); the plugin builds its
   widgets, gives the core its control operations (vtr_dlg_surface) through init, forwards
   the user's commands, and returns when the core ends the dialog. Nothing the plugin makes
   outlives the call. Texts are UTF-8, lengths in bytes; text getters copy at most size - 1
   bytes and a terminator, and answer the whole length. */
#ifndef VTR_ODBC_DLGPLUGIN_H
#define VTR_ODBC_DLGPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VTR_DLG_ABI_VERSION 1u
#define VTR_DLG_ENTRY "vtr_dialog_plugin"

typedef struct vtr_dlg_control {
  uint16_t id;
  uint8_t kind; /* ControlKind */
  uint32_t style;
  const char* label;
  const char* group;
} vtr_dlg_control;

typedef struct vtr_dlg_page {
  const char* name;
  const vtr_dlg_control* controls;
  uint32_t count;
} vtr_dlg_page;

typedef struct vtr_dlg_desc {
  uint32_t size; /* sizeof(vtr_dlg_desc) */
  const char* title;
  const char* className;
  const vtr_dlg_control* controls;
  uint32_t count;
  const vtr_dlg_page* pages; /* in the tab control 10005; none: a plain dialog */
  uint32_t pageCount;
} vtr_dlg_desc;

typedef struct vtr_dlg_surface {
  void* ctx;
  int (*has_control)(void* ctx, uint16_t id);
  void (*set_text)(void* ctx, uint16_t id, const char* text, size_t length);
  size_t (*text)(void* ctx, uint16_t id, char* buffer, size_t size);
  void (*limit_text)(void* ctx, uint16_t id, size_t bytes);
  void (*set_checked)(void* ctx, uint16_t id, int on);
  int (*checked)(void* ctx, uint16_t id);
  void (*reset_list)(void* ctx, uint16_t id);
  void (*add_list_item)(void* ctx, uint16_t id, const char* text, size_t length);
  void (*select_list_item)(void* ctx, uint16_t id, int index);
  int (*selected_list_item)(void* ctx, uint16_t id);
  size_t (*list_item_text)(void* ctx, uint16_t id, int index, char* buffer, size_t size);
  void (*show_page)(void* ctx, int index);
  int (*focus)(void* ctx, uint16_t id, int selectAll);
  void (*end)(void* ctx, int result);
} vtr_dlg_surface;

typedef struct vtr_dlg_core {
  void* ctx;
  void (*init)(void* ctx, const vtr_dlg_surface* surface);
  void (*command)(void* ctx, int id);
  void (*tab_changing)(void* ctx, int focusOutsideTabs);
  void (*tab_changed)(void* ctx, int index);
  void (*hot_key)(void* ctx);
} vtr_dlg_core;

typedef struct vtr_dlg_plugin {
  uint32_t version;
  uint32_t size; /* sizeof(vtr_dlg_plugin) */
  /* 1 when windows can be shown from the calling thread now (a display is reachable and
     the toolkit's application object is, or can be made, this thread's). */
  int (*available)(void);
  /* 1 OK, 2 Cancel, -1 when no window could be shown. */
  int (*run)(const vtr_dlg_desc* desc, const vtr_dlg_core* core);
  /* 1 yes, 0 no, -1 when it cannot be asked. */
  int (*question)(const char* title, const char* text);
} vtr_dlg_plugin;

typedef const vtr_dlg_plugin* (*vtr_dlg_entry_fn)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
