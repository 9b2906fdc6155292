// The browser side of the web backend, linked into the page's script with --js-library (the
// platform services' side is engine/platform/web/library_page.js). The C++ side calls these
// functions; the browser's events are queued here and taken by the C++ side once per frame,
// so that engine code only ever runs inside the main loop (and never while an automation
// script is suspended on a wait). Each event wakes the loop when it sleeps on a still screen.
//
// Sections: [canvas] [images] [text] [input] [accessibility]

mergeInto(LibraryManager.library, {
  // ---------------------------------------------------------------------------- [canvas]
  $VELMORA__deps: ['$VELMORA_LOOP'],
  $VELMORA: {
    canvas: null,
    ctx: null,
    clipDepth: 0,
    images: [],          // id -> {name, bitmap, width, height, tinted: Map}
    imageIds: null,      // name -> id
    layouts: null,       // text layout cache, cleared when it grows large
    events: [],          // in the order they happened: typed text too (type 7), so that text
                         // typed before an Enter goes to the field Enter leaves
    pendingText: '',
    input: null,         // the hidden text field that brings up the on-screen keyboard
    inputFocused: false,
    focusRect: null,     // the focused edit box on the canvas (CSS pixels), or null
    lift: 0,             // how far the canvas is moved up to keep that box above a keyboard
    editRects: [],
    nextEditRects: [],
    fontFamily: 'VelmoraSans, "DejaVu Sans", sans-serif',
    tree: null,          // the accessibility tree's elements beside the canvas
    live: null,          // its live region: texts announced as they change
    treeItems: null,     // accessible id -> element

    push: function (event) {
      VELMORA.events.push(event);
      VELMORA_LOOP.wake();
      // Pointer moves are frequent: only the latest matters between two frames. Typed text
      // and keys are never dropped.
      if (VELMORA.events.length > 256) {
        var excess = VELMORA.events.length - 256;
        VELMORA.events = VELMORA.events.filter(function (e) {
          if (excess > 0 && e.type === 2) {
            excess--;
            return false;
          }
          return true;
        });
      }
    },

    // The canvas's backing store follows its CSS size times the device pixel ratio, so the
    // frame is drawn at the screen's own resolution (sharp on a phone).
    fit: function () {
      var canvas = VELMORA.canvas;
      var ratio = window.devicePixelRatio || 1;
      var w = Math.max(1, Math.round(canvas.clientWidth * ratio));
      var h = Math.max(1, Math.round(canvas.clientHeight * ratio));
      if (canvas.width !== w || canvas.height !== h) {
        canvas.width = w;
        canvas.height = h;
      }
    },

    // A pointer position in backing-store pixels.
    at: function (event) {
      var canvas = VELMORA.canvas;
      var box = canvas.getBoundingClientRect();
      var x = (event.clientX - box.left) * (canvas.width / Math.max(1, box.width));
      var y = (event.clientY - box.top) * (canvas.height / Math.max(1, box.height));
      return [x, y];
    },

    keyCode: function (key) {
      if (key.length === 1 && key >= '1' && key <= '9') return key.charCodeAt(0) - 48;
      switch (key) {
        case 'Escape': return 10;
        case 'Enter': return 11;
        case 'Tab': return 12;
        case 'Backspace': return 13;
      }
      return 0;
    },

    install: function () {
      var canvas = VELMORA.canvas;
      var pointer = null;  // the one pointer that is pressed
      canvas.addEventListener('pointerdown', function (event) {
        if (pointer !== null || (event.pointerType === 'mouse' && event.button !== 0)) return;
        pointer = event.pointerId;
        try { canvas.setPointerCapture(event.pointerId); } catch (e) {}
        var p = VELMORA.at(event);
        VELMORA.push({type: 1, x: p[0], y: p[1]});
        event.preventDefault();
      });
      canvas.addEventListener('pointermove', function (event) {
        if (event.pointerId !== pointer) return;
        var p = VELMORA.at(event);
        VELMORA.push({type: 2, x: p[0], y: p[1]});
      });
      canvas.addEventListener('pointerup', function (event) {
        if (event.pointerId !== pointer) return;
        pointer = null;
        var p = VELMORA.at(event);
        VELMORA.push({type: 3, x: p[0], y: p[1]});
        // The on-screen keyboard opens only for a focus given inside the tap's own handler:
        // a tap on an edit box focuses the hidden field here, the engine follows next frame.
        var hit = VELMORA.editRects.find(function (r) {
          return p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h;
        });
        if (hit) VELMORA.focusInput(hit);
        event.preventDefault();
      });
      canvas.addEventListener('pointercancel', function (event) {
        if (event.pointerId !== pointer) return;
        pointer = null;
        VELMORA.push({type: 4});
      });
      canvas.addEventListener('wheel', function (event) {
        var p = VELMORA.at(event);
        // One notch is about 100 CSS pixels (or 3 lines); up is positive, as the desktop's.
        var notches = event.deltaMode === 1 ? -event.deltaY / 3 : -event.deltaY / 100;
        VELMORA.push({type: 5, x: p[0], y: p[1], value: notches});
        event.preventDefault();
      }, {passive: false});
      canvas.addEventListener('contextmenu', function (event) { event.preventDefault(); });
      window.addEventListener('keydown', function (event) {
        var code = VELMORA.keyCode(event.key);
        if (code === 0 || event.ctrlKey || event.metaKey || event.altKey) return;
        // Keys on the accessibility tree's own elements (Tab, Enter) work them, as on any page.
        if (VELMORA.tree && VELMORA.tree.contains(event.target)) return;
        // While the hidden field has the focus, digits arrive as typed text.
        if (VELMORA.inputFocused && code <= 9) return;
        if (event.repeat && code !== 13) return;
        VELMORA.push({type: 6, value: code});
        event.preventDefault();
      });
      document.addEventListener('visibilitychange', function () {
        VELMORA.push({type: document.hidden ? 8 : 9});
      });
      window.addEventListener('blur', function () { if (pointer !== null) { pointer = null; VELMORA.push({type: 4}); } });
      window.addEventListener('resize', function () {
        VELMORA.fit();
        VELMORA_LOOP.wake();
      });
      // A phone's on-screen keyboard shrinks the visual viewport, not the page.
      if (window.visualViewport) {
        window.visualViewport.addEventListener('resize', VELMORA.followViewport);
        window.visualViewport.addEventListener('scroll', VELMORA.followViewport);
      }

      var input = document.createElement('input');
      input.id = 'velmora-text';
      input.setAttribute('autocomplete', 'off');
      input.setAttribute('autocapitalize', 'off');
      input.setAttribute('autocorrect', 'off');
      input.setAttribute('spellcheck', 'false');
      input.setAttribute('aria-hidden', 'true');
      input.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;' +
          'border:0;padding:0;font-size:16px;pointer-events:none;';
      input.addEventListener('input', function () {
        if (input.value.length > 0) VELMORA.push({type: 7, text: input.value});
        input.value = '';
      });
      input.addEventListener('focus', function () { VELMORA.inputFocused = true; });
      input.addEventListener('blur', function () { VELMORA.inputFocused = false; });
      document.body.appendChild(input);
      VELMORA.input = input;

      // Screen readers cannot see into the canvas: the engine describes what is on it, and
      // these elements, transparent and laid over where each is drawn (so that exploring the
      // screen by touch finds them), say it. Pointers go through them to the canvas.
      var tree = document.createElement('div');
      tree.id = 'velmora-a11y';
      // The tree is the page's main landmark and says what the canvas shows, so the canvas
      // itself is left out (it would only be read as one unnamed picture more).
      tree.setAttribute('role', 'main');
      tree.setAttribute('aria-label', canvas.getAttribute('aria-label') || 'Velmora');
      canvas.setAttribute('aria-hidden', 'true');
      tree.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;overflow:visible;' +
          'pointer-events:none;';
      var live = document.createElement('div');
      live.setAttribute('aria-live', 'polite');
      live.setAttribute('role', 'status');
      tree.appendChild(live);
      document.body.appendChild(tree);
      VELMORA.tree = tree;
      VELMORA.live = live;
    },

    // One element of the tree for an item, made on first sight and kept while it lasts.
    treeElement: function (item) {
      var element = VELMORA.treeItems.get(item.id);
      var tag = item.role === 'button' ? 'button' : item.role === 'field' ? 'input' : 'p';
      if (element && element.tagName.toLowerCase() === tag) return element;
      if (element) element.remove();
      element = document.createElement(tag);
      element.style.cssText = 'position:fixed;margin:0;padding:0;border:0;opacity:0;overflow:hidden;' +
          'pointer-events:none;font-size:12px;';
      if (tag === 'button') element.type = 'button';
      if (tag === 'input') element.readOnly = true;
      if (tag !== 'p') {
        element.addEventListener('click', function () {
          if (element.getAttribute('aria-disabled') !== 'true')
            VELMORA.push({type: 10, value: Number(element.dataset.id)});
        });
      }
      VELMORA.treeItems.set(item.id, element);
      return element;
    },

    // Starts decoding an image of the assets (once); its entry has the promise of it.
    loadImage: function (name) {
      var id = VELMORA.imageIds.get(name);
      if (id !== undefined) return VELMORA.images[id];
      var entry = {id: VELMORA.images.length, name: name, bitmap: null, width: 0, height: 0,
                   tinted: new Map(), failed: false};
      VELMORA.images.push(entry);
      VELMORA.imageIds.set(name, entry.id);
      var bytes;
      try {
        bytes = FS.readFile('/assets/' + name);
      } catch (e) {
        entry.failed = true;
        err('image ' + name + ' cannot be read: ' + e);
        entry.ready = Promise.resolve(entry);
        return entry;
      }
      entry.ready = createImageBitmap(new Blob([bytes], {type: 'image/png'})).then(function (bitmap) {
        entry.bitmap = bitmap;
        entry.width = bitmap.width;
        entry.height = bitmap.height;
        return entry;
      }, function (e) {
        entry.failed = true;
        err('image ' + name + ' cannot be decoded: ' + e);
        return entry;
      });
      return entry;
    },

    // The hidden field takes the kind of the box it types into ({password, purpose, enter} as
    // WebSceneDrawer::Field has them), so that a phone shows the right keyboard and a password
    // manager fills a login and saves a new player.
    purposes: [
      {type: 'text', autocomplete: 'off'},
      {type: 'text', autocomplete: 'username'},
      {type: 'email', autocomplete: 'email'},
      {type: 'password', autocomplete: 'current-password'},
      {type: 'password', autocomplete: 'new-password'},
    ],
    enterHints: ['done', 'next', 'go'],

    focusInput: function (field) {
      var input = VELMORA.input;
      if (!input) return;
      var purpose = VELMORA.purposes[field.purpose] || VELMORA.purposes[0];
      var type = field.password ? 'password' : purpose.type;
      if (input.type !== type) input.type = type;
      if (input.getAttribute('autocomplete') !== purpose.autocomplete)
        input.setAttribute('autocomplete', purpose.autocomplete);
      var hint = VELMORA.enterHints[field.enter] || 'done';
      if (input.getAttribute('enterkeyhint') !== hint) input.setAttribute('enterkeyhint', hint);
      if (document.activeElement !== input) input.focus({preventScroll: true});
    },

    // While an on-screen keyboard (or anything else) leaves less of the canvas visible than
    // its height, the canvas is moved up just enough for the focused box to be seen above it,
    // and back down when the view grows again or the focus goes. A tap is placed through the
    // canvas's moved box (see at), so it still lands where it is drawn.
    followViewport: function () {
      var canvas = VELMORA.canvas;
      var view = window.visualViewport;
      var box = VELMORA.focusRect;
      if (!canvas) return;
      var lift = 0;
      if (view && box && view.height < canvas.clientHeight) {
        var margin = 8;
        var canvasTop = canvas.getBoundingClientRect().top + VELMORA.lift;
        var top = canvasTop + box.y, bottom = top + box.h;
        var seenTop = view.offsetTop, seenBottom = view.offsetTop + view.height;
        lift = Math.max(0, bottom + margin - seenBottom);
        // A view too short for the whole box keeps the box's top (where the text is) in sight.
        lift = Math.min(lift, Math.max(0, top - margin - seenTop));
      }
      lift = Math.round(lift);
      if (lift !== VELMORA.lift) {
        VELMORA.lift = lift;
        canvas.style.transform = lift ? 'translateY(' + (-lift) + 'px)' : '';
      }
      if (box) VELMORA.input.style.top = (box.y - lift) + 'px';
    },
  },

  // The page decodes every image of the assets before main starts, so that the first frame
  // is drawn whole.
  // (The maps are made here: a library object's members are copied into the script as text.)
  $VELMORA__postset: 'VELMORA.imageIds = new Map(); VELMORA.layouts = new Map(); VELMORA.treeItems = new Map();' +
      'Module["velmoraPreloadImages"] = function () {' +
      '  var names = [];' +
      '  var walk = function (dir, prefix) {' +
      '    FS.readdir(dir).forEach(function (item) {' +
      '      if (item === "." || item === "..") return;' +
      '      var path = dir + "/" + item;' +
      '      if (FS.isDir(FS.stat(path).mode)) walk(path, prefix + item + "/");' +
      '      else if (/\\.png$/i.test(item)) names.push(prefix + item);' +
      '    });' +
      '  };' +
      '  walk("/assets/res", "res/");' +
      '  return Promise.all(names.map(function (n) { return VELMORA.loadImage(n).ready; }));' +
      '};',

  velmora_canvas_open__deps: ['$VELMORA'],
  velmora_canvas_open: function (namePtr) {
    var canvas = document.getElementById('velmora-canvas');
    if (!canvas) return 0;
    VELMORA.canvas = canvas;
    VELMORA.ctx = canvas.getContext('2d', {alpha: false});
    if (!VELMORA.ctx) return 0;
    canvas.setAttribute('aria-label', UTF8ToString(namePtr));
    VELMORA.fit();
    VELMORA.install();
    return 1;
  },

  velmora_canvas_size__deps: ['$VELMORA'],
  velmora_canvas_size: function (wPtr, hPtr) {
    VELMORA.fit();
    HEAP32[wPtr >> 2] = VELMORA.canvas ? VELMORA.canvas.width : 0;
    HEAP32[hPtr >> 2] = VELMORA.canvas ? VELMORA.canvas.height : 0;
  },

  velmora_frame_begin__deps: ['$VELMORA'],
  velmora_frame_begin: function () {
    var ctx = VELMORA.ctx;
    while (VELMORA.clipDepth > 0) {
      ctx.restore();
      VELMORA.clipDepth--;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, VELMORA.canvas.width, VELMORA.canvas.height);
    ctx.imageSmoothingEnabled = true;
    VELMORA.nextEditRects = [];
  },

  velmora_frame_end__deps: ['$VELMORA'],
  velmora_frame_end: function (frameMs) {
    VELMORA.editRects = VELMORA.nextEditRects;
    if (VELMORA.layouts.size > 512) VELMORA.layouts.clear();
    if (Module.onFrame) Module.onFrame(frameMs);
  },

  velmora_fill__deps: ['$VELMORA'],
  velmora_fill: function (x, y, w, h, r, g, b, a) {
    var ctx = VELMORA.ctx;
    ctx.globalAlpha = a;
    ctx.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
    ctx.fillRect(x, y, w, h);
  },

  velmora_clip_push__deps: ['$VELMORA'],
  velmora_clip_push: function (x, y, w, h) {
    var ctx = VELMORA.ctx;
    ctx.save();
    VELMORA.clipDepth++;
    ctx.beginPath();
    ctx.rect(x, y, w, h);
    ctx.clip();
  },

  velmora_clip_pop__deps: ['$VELMORA'],
  velmora_clip_pop: function () {
    if (VELMORA.clipDepth > 0) {
      VELMORA.ctx.restore();
      VELMORA.clipDepth--;
    }
  },

  // ---------------------------------------------------------------------------- [images]
  // Images come from the assets inside the module's file system, decoded once; until an
  // image is decoded it is not drawn (the page decodes them all before the first frame).
  velmora_image_id__deps: ['$VELMORA'],
  velmora_image_id: function (namePtr) {
    return VELMORA.loadImage(UTF8ToString(namePtr)).id;
  },

  velmora_image_size__deps: ['$VELMORA'],
  velmora_image_size: function (id, wPtr, hPtr) {
    var entry = VELMORA.images[id];
    var ready = entry && entry.bitmap;
    HEAP32[wPtr >> 2] = ready ? entry.width : 0;
    HEAP32[hPtr >> 2] = ready ? entry.height : 0;
    return ready ? 1 : 0;
  },

  velmora_draw_image__deps: ['$VELMORA'],
  velmora_draw_image: function (id, sx, sy, sw, sh, dx, dy, dw, dh, r, g, b, a) {
    var entry = VELMORA.images[id];
    if (!entry || !entry.bitmap) return;
    var source = entry.bitmap;
    if (r !== 255 || g !== 255 || b !== 255) {
      // A tint multiplies the colours and keeps the image's own alpha: made once per colour.
      var key = r + ',' + g + ',' + b;
      source = entry.tinted.get(key);
      if (!source) {
        source = document.createElement('canvas');
        source.width = entry.width;
        source.height = entry.height;
        var t = source.getContext('2d');
        t.drawImage(entry.bitmap, 0, 0);
        t.globalCompositeOperation = 'multiply';
        t.fillStyle = 'rgb(' + key + ')';
        t.fillRect(0, 0, entry.width, entry.height);
        t.globalCompositeOperation = 'destination-in';
        t.drawImage(entry.bitmap, 0, 0);
        entry.tinted.set(key, source);
      }
    }
    var ctx = VELMORA.ctx;
    ctx.globalAlpha = a;
    ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
  },

  // ---------------------------------------------------------------------------- [text]
  $velmoraLayout__deps: ['$VELMORA'],
  $velmoraLayout: function (text, px, bold, wrap) {
    var key = px + '|' + bold + '|' + wrap + '|' + text;
    var layout = VELMORA.layouts.get(key);
    if (layout) return layout;
    var ctx = VELMORA.ctx;
    ctx.font = (bold ? 'bold ' : '') + px + 'px ' + VELMORA.fontFamily;
    var lines = [];
    text.split('\n').forEach(function (paragraph) {
      if (wrap <= 0) {
        lines.push(paragraph);
        return;
      }
      // Greedy word wrap at the box's width; a word wider than the box gets a line of its own.
      var words = paragraph.split(' ');
      var line = '';
      words.forEach(function (word) {
        var candidate = line.length ? line + ' ' + word : word;
        if (line.length && ctx.measureText(candidate).width > wrap) {
          lines.push(line);
          line = word;
        } else {
          line = candidate;
        }
      });
      lines.push(line);
    });
    var widths = lines.map(function (l) { return ctx.measureText(l).width; });
    var lineHeight = Math.ceil(px * 1.17);  // the shipped face's ascent plus descent
    layout = {
      font: ctx.font,
      lines: lines,
      widths: widths,
      width: Math.ceil(Math.max.apply(null, widths.concat([0]))),
      lineHeight: lineHeight,
      height: lineHeight * lines.length,
    };
    VELMORA.layouts.set(key, layout);
    return layout;
  },

  velmora_text_measure__deps: ['$velmoraLayout'],
  velmora_text_measure: function (textPtr, px, bold, wrap, wPtr, hPtr) {
    var layout = velmoraLayout(UTF8ToString(textPtr), px, bold, wrap);
    HEAP32[wPtr >> 2] = layout.width;
    HEAP32[hPtr >> 2] = layout.height;
  },

  // Draws a measured block with its top-left corner at (x, y); align: 0 left, 1 centre, 2 right.
  velmora_text_draw__deps: ['$velmoraLayout'],
  velmora_text_draw: function (textPtr, px, bold, wrap, align, x, y, r, g, b, a) {
    var layout = velmoraLayout(UTF8ToString(textPtr), px, bold, wrap);
    var ctx = VELMORA.ctx;
    ctx.font = layout.font;
    ctx.globalAlpha = a;
    ctx.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
    ctx.textBaseline = 'middle';
    for (var i = 0; i < layout.lines.length; ++i) {
      var lx = x;
      if (align === 1) lx = x + (layout.width - layout.widths[i]) / 2;
      if (align === 2) lx = x + layout.width - layout.widths[i];
      ctx.fillText(layout.lines[i], lx, y + layout.lineHeight * (i + 0.5));
    }
  },

  velmora_line_height: function (px) { return Math.ceil(px * 1.17); },

  // ---------------------------------------------------------------------------- [input]
  // Takes the next queued event into out (type, x, y, value); returns its type, 0 for none.
  velmora_next_event__deps: ['$VELMORA'],
  velmora_next_event: function (outPtr) {
    var event = VELMORA.events.shift();
    if (!event) return 0;
    if (event.type === 7) VELMORA.pendingText = event.text;
    HEAPF32[outPtr >> 2] = event.x || 0;
    HEAPF32[(outPtr >> 2) + 1] = event.y || 0;
    HEAPF32[(outPtr >> 2) + 2] = event.value || 0;
    return event.type;
  },

  velmora_event_text__deps: ['$VELMORA'],
  velmora_event_text: function (bufPtr, size) {
    var text = VELMORA.pendingText || '';
    VELMORA.pendingText = '';
    stringToUTF8(text, bufPtr, size);
  },

  // Each frame the drawer reports where the edit boxes are, so that a tap can focus the
  // hidden field at once (see pointerup).
  velmora_edit_rect__deps: ['$VELMORA'],
  velmora_edit_rect: function (x, y, w, h, password, purpose, enter) {
    VELMORA.nextEditRects.push({x: x, y: y, w: w, h: h, password: password !== 0, purpose: purpose,
                                enter: enter});
  },

  // ---------------------------------------------------------------------------- [accessibility]
  // The screen's items (AccessibilityTree), handed over whenever they change.
  velmora_a11y_update__deps: ['$VELMORA'],
  velmora_a11y_update: function (jsonPtr) {
    var tree = VELMORA.tree;
    if (!tree) return;
    var items = JSON.parse(UTF8ToString(jsonPtr));
    var ratio = window.devicePixelRatio || 1;
    var box = VELMORA.canvas.getBoundingClientRect();
    var seen = new Set();
    items.forEach(function (item) {
      seen.add(item.id);
      var element = VELMORA.treeElement(item);
      element.dataset.id = String(item.id);
      if (item.role === 'field') {
        element.setAttribute('aria-label', item.name);
        element.value = item.value;
      } else if (element.textContent !== item.name) {
        element.textContent = item.name;
      }
      if (item.role !== 'text') element.setAttribute('aria-disabled', item.enabled ? 'false' : 'true');
      element.style.left = (box.left + item.x / ratio) + 'px';
      element.style.top = (box.top + item.y / ratio) + 'px';
      element.style.width = Math.max(1, item.w / ratio) + 'px';
      element.style.height = Math.max(1, item.h / ratio) + 'px';
      // In screen order; live texts in the live region, whose changes are announced (moved
      // there once: moving a text inside it again would announce it again).
      if (!item.live) tree.appendChild(element);
      else if (element.parentNode !== VELMORA.live) VELMORA.live.appendChild(element);
    });
    VELMORA.treeItems.forEach(function (element, id) {
      if (!seen.has(id)) {
        element.remove();
        VELMORA.treeItems.delete(id);
      }
    });
  },

  // The engine's focus, followed by the hidden field: focused (with the box's kind) or not.
  velmora_text_focus__deps: ['$VELMORA'],
  velmora_text_focus: function (focused, password, purpose, enter, x, y, w, h) {
    var input = VELMORA.input;
    if (!input) return;
    if (focused) {
      var ratio = window.devicePixelRatio || 1;
      var box = {x: x / ratio, y: y / ratio, w: w / ratio, h: h / ratio};
      VELMORA.focusRect = box;
      input.style.left = box.x + 'px';
      input.style.width = Math.max(1, box.w) + 'px';
      input.style.height = Math.max(1, box.h) + 'px';
      VELMORA.followViewport();
      VELMORA.focusInput({password: password !== 0, purpose: purpose, enter: enter});
    } else {
      VELMORA.focusRect = null;
      VELMORA.followViewport();
      if (document.activeElement === input) input.blur();
    }
  },

});
