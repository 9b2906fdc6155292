#pragma once
// The page's side of the web backend and services (engine/backend/web/library_canvas.js and
// engine/platform/web/library_page.js), as C functions.
// Coordinates are canvas backing-store pixels, y down; colours are bytes, alphas 0..1.

extern "C" {
// Canvas
int velmora_canvas_open(const char* name);
void velmora_canvas_size(int* width, int* height);
void velmora_frame_begin();
void velmora_frame_end(double frameMs);
void velmora_fill(float x, float y, float w, float h, int r, int g, int b, float a);
void velmora_clip_push(float x, float y, float w, float h);
void velmora_clip_pop();
// Images (asset paths under assets/)
int velmora_image_id(const char* name);
int velmora_image_size(int id, int* width, int* height);
void velmora_draw_image(int id, float sx, float sy, float sw, float sh, float dx, float dy,
                        float dw, float dh, int r, int g, int b, float a);
// Text in the shipped face
void velmora_text_measure(const char* text, int px, int bold, int wrap, int* width, int* height);
void velmora_text_draw(const char* text, int px, int bold, int wrap, int align, float x, float y,
                       int r, int g, int b, float a);
int velmora_line_height(int px);
// Input
int velmora_next_event(float* out);
void velmora_event_text(char* buffer, int size);
// An edit box's field: password 0/1, purpose and enter as in WebSceneDrawer::Field.
void velmora_edit_rect(float x, float y, float w, float h, int password, int purpose, int enter);
void velmora_text_focus(int focused, int password, int purpose, int enter, float x, float y,
                        float w, float h);
// Storage
char* velmora_storage_get(const char* key);  // malloc'd, or null when absent
int velmora_storage_set(const char* key, const char* value);
int velmora_storage_remove(const char* key);
// HTTP
void velmora_fetch_start(int id, const char* url, const char* headers, int limitMs);
int velmora_fetch_state(int id, int* status, int* size);
void velmora_fetch_take(int id, char* body, char* error, int errorSize);
void velmora_fetch_cancel_all();
// Page
int velmora_open_page(const char* url);
int velmora_share_mode();  // 0 none, 1 the share sheet, 2 the clipboard
int velmora_share_link(const char* url);  // 0 when one is still under way
int velmora_share_take();  // 0 nothing, 1 under way, 2 done, 3 failed (then forgotten)
void velmora_md5_hex(const unsigned char* bytes, int size, char* out33);
void velmora_print_line(const char* text);
void velmora_set_title(const char* text);
double velmora_now_ms();
// The main loop: turn(time in ms) runs on an animation frame and returns how many ms the page
// may sleep before the next turn (0: the next frame, infinity: until woken, negative: the loop
// ends); input, a resize, the tab coming back and a network answer wake it early.
void velmora_loop_start(double (*turn)(double nowMs));
}
