// Types of what the Pensly desktop shell adds to every page it hosts: the page
// API object `window.__PENSLY__`, the bridge object `window.__PENSLY_BRIDGE__`
// and the marker `window.__PENSLY_SHELL__`. In a browser tab none of them
// exist, so they are typed as possibly undefined.
//
// Use it from a hosted page's TypeScript with
//   /// <reference path="pensly.d.ts" />
// (or list the file in tsconfig.json "files"); it needs the "dom" library.

declare namespace Pensly {
  // ---- core: calls, channels, resources ----------------------------------

  /** Named arguments of a command, or raw bytes, or a plain array. */
  type InvokeArgs = Record<string, unknown> | number[] | ArrayBuffer | ArrayBufferView;

  interface InvokeOptions {
    /** Extra request headers. */
    headers?: HeadersInit;
  }

  /**
   * Rejections carry the shell's error text, e.g. "Command plugin:x|y not
   * allowed by ACL" or "The resource id 5 is invalid.".
   */
  type InvokeError = string;

  /** A stream of messages from the shell, delivered in order. */
  class Channel<T = unknown> {
    constructor(onmessage?: (message: T) => void);
    /** The callback id the shell sends to. */
    readonly id: number;
    onmessage: (message: T) => void;
    /** The form a channel takes in command arguments: "__CHANNEL__:<id>". */
    toJSON(): string;
  }

  /** A native object held for this page by the shell, named by its id. */
  class Resource {
    constructor(rid: number);
    get rid(): number;
    /** Releases the object ("plugin:resources|close"). */
    close(): Promise<void>;
  }

  interface Core {
    invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
    transformCallback<T = unknown>(callback?: (response: T) => void, once?: boolean): number;
    convertFileSrc(filePath: string, protocol?: string): string;
    readonly Channel: typeof Channel;
    readonly Resource: typeof Resource;
  }

  // ---- dpi -------------------------------------------------------------------

  class LogicalSize {
    constructor(width: number, height: number);
    constructor(size: { width: number; height: number });
    width: number;
    height: number;
    get type(): 'Logical';
    toLogical(): LogicalSize;
    toPhysical(scaleFactor: number): PhysicalSize;
  }

  class PhysicalSize {
    constructor(width: number, height: number);
    constructor(size: { width: number; height: number });
    width: number;
    height: number;
    get type(): 'Physical';
    toLogical(scaleFactor: number): LogicalSize;
    toPhysical(): PhysicalSize;
  }

  class LogicalPosition {
    constructor(x: number, y: number);
    constructor(position: { x: number; y: number });
    x: number;
    y: number;
    get type(): 'Logical';
    toLogical(): LogicalPosition;
    toPhysical(scaleFactor: number): PhysicalPosition;
  }

  class PhysicalPosition {
    constructor(x: number, y: number);
    constructor(position: { x: number; y: number });
    x: number;
    y: number;
    get type(): 'Physical';
    toLogical(scaleFactor: number): LogicalPosition;
    toPhysical(): PhysicalPosition;
  }

  interface Dpi {
    LogicalSize: typeof LogicalSize;
    PhysicalSize: typeof PhysicalSize;
    LogicalPosition: typeof LogicalPosition;
    PhysicalPosition: typeof PhysicalPosition;
  }

  // ---- event -----------------------------------------------------------------

  /** Where an event goes, or which sources a listener hears. */
  type EventTarget =
    | { kind: 'Any' }
    | { kind: 'AnyLabel'; label: string }
    | { kind: 'App' }
    | { kind: 'Window'; label: string }
    | { kind: 'Webview'; label: string }
    | { kind: 'WebviewWindow'; label: string };

  /** What a handler receives. */
  interface Event<T> {
    event: string;
    /** The id of the subscription being called. */
    id: number;
    payload: T;
  }

  type EventCallback<T> = (event: Event<T>) => void;
  /** Ends the subscription; resolves once the shell has let go of it. */
  type UnlistenFn = () => Promise<void>;

  interface ListenOptions {
    /** A text means any window or webview of that label; absent: any. */
    target?: string | EventTarget;
  }

  interface EventApi {
    listen<T = unknown>(event: string, handler: EventCallback<T>, options?: ListenOptions): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: EventCallback<T>, options?: ListenOptions): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;
    unsubscribe(event: string, eventId: number): Promise<void>;
    readonly EventName: {
      readonly WINDOW_RESIZED: 'shell://resize';
      readonly WINDOW_MOVED: 'shell://move';
      readonly WINDOW_CLOSE_REQUESTED: 'shell://close-requested';
      readonly WINDOW_DESTROYED: 'shell://destroyed';
      readonly WINDOW_FOCUS: 'shell://focus';
      readonly WINDOW_BLUR: 'shell://blur';
      readonly WINDOW_SCALE_FACTOR_CHANGED: 'shell://scale-change';
      readonly WINDOW_THEME_CHANGED: 'shell://theme-changed';
      readonly WINDOW_CREATED: 'shell://window-created';
      readonly WEBVIEW_CREATED: 'shell://webview-created';
      readonly DRAG_ENTER: 'shell://drag-enter';
      readonly DRAG_OVER: 'shell://drag-over';
      readonly DRAG_DROP: 'shell://drag-drop';
      readonly DRAG_LEAVE: 'shell://drag-leave';
      /** File > New Note in the shell's menu. */
      readonly NEW_NOTE: 'pensly://new-note';
    };
  }

  // ---- app -------------------------------------------------------------------

  interface AppApi {
    getName(): Promise<string>;
    getVersion(): Promise<string>;
    getIdentifier(): Promise<string>;
    getBundleType(): Promise<string>;
    getWebkitVersion(): Promise<string>;
    supportsMultipleWindows(): Promise<boolean>;
  }

  // ---- window, webview, webviewWindow ----------------------------------------

  type Theme = 'light' | 'dark';

  interface Monitor {
    name: string | null;
    size: PhysicalSize;
    position: PhysicalPosition;
    workArea: { position: PhysicalPosition; size: PhysicalSize };
    scaleFactor: number;
  }

  interface ScaleFactorChanged {
    scaleFactor: number;
    size: PhysicalSize;
  }

  type DragDropEvent =
    | { type: 'enter'; paths: string[]; position: PhysicalPosition }
    | { type: 'over'; position: PhysicalPosition }
    | { type: 'drop'; paths: string[]; position: PhysicalPosition }
    | { type: 'leave' };

  /** Unless a handler prevents it, the window closes once the handler is done. */
  class CloseRequestedEvent {
    event: string;
    id: number;
    preventDefault(): void;
    isPreventDefault(): boolean;
  }

  class Window {
    constructor(label: string);
    label: string;
    static getCurrent(): Window;
    static getAll(): Promise<Window[]>;
    static getByLabel(label: string): Promise<Window | null>;

    innerSize(): Promise<PhysicalSize>;
    outerSize(): Promise<PhysicalSize>;
    innerPosition(): Promise<PhysicalPosition>;
    outerPosition(): Promise<PhysicalPosition>;
    scaleFactor(): Promise<number>;
    isFullscreen(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    isDecorated(): Promise<boolean>;
    isResizable(): Promise<boolean>;
    isMaximizable(): Promise<boolean>;
    isMinimizable(): Promise<boolean>;
    isClosable(): Promise<boolean>;
    isVisible(): Promise<boolean>;
    isEnabled(): Promise<boolean>;
    isAlwaysOnTop(): Promise<boolean>;
    title(): Promise<string>;
    theme(): Promise<Theme>;
    currentMonitor(): Promise<Monitor | null>;
    primaryMonitor(): Promise<Monitor | null>;
    availableMonitors(): Promise<Monitor[]>;
    monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
    cursorPosition(): Promise<PhysicalPosition>;

    /** Asks to close, as the close button does. */
    close(): Promise<void>;
    maximize(): Promise<void>;
    minimize(): Promise<void>;
    toggleMaximize(): Promise<void>;

    listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;

    onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
    onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn>;
    onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn>;
    onScaleChanged(handler: EventCallback<ScaleFactorChanged>): Promise<UnlistenFn>;
    onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn>;
    /** While subscribed, closing the window is left to the page. */
    onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
  }

  class Webview {
    constructor(window: Window, label: string);
    window: Window;
    label: string;
    static getCurrent(): Webview;
    static getAll(): Promise<Webview[]>;
    static getByLabel(label: string): Promise<Webview | null>;
    position(): Promise<PhysicalPosition>;
    size(): Promise<PhysicalSize>;
    listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    emit(event: string, payload?: unknown): Promise<void>;
    emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void>;
    onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn>;
  }

  /** A window and the one webview it holds, under one label. */
  class WebviewWindow extends Window {
    static getCurrent(): WebviewWindow;
    static getAll(): Promise<WebviewWindow[]>;
    static getByLabel(label: string): Promise<WebviewWindow | null>;
    position(): Promise<PhysicalPosition>;
    size(): Promise<PhysicalSize>;
    onDragDropEvent(handler: EventCallback<DragDropEvent>): Promise<UnlistenFn>;
  }

  interface WindowApi extends Dpi {
    Window: typeof Window;
    CloseRequestedEvent: typeof CloseRequestedEvent;
    getCurrentWindow(): Window;
    getAllWindows(): Promise<Window[]>;
    currentMonitor(): Promise<Monitor | null>;
    primaryMonitor(): Promise<Monitor | null>;
    availableMonitors(): Promise<Monitor[]>;
    monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
    cursorPosition(): Promise<PhysicalPosition>;
  }

  interface WebviewApi {
    Webview: typeof Webview;
    getCurrentWebview(): Webview;
    getAllWebviews(): Promise<Webview[]>;
  }

  interface WebviewWindowApi {
    WebviewWindow: typeof WebviewWindow;
    getCurrentWebviewWindow(): WebviewWindow;
    getAllWebviewWindows(): Promise<WebviewWindow[]>;
  }

  // ---- image -----------------------------------------------------------------

  type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView | number[];

  /** Raw RGBA pixels held by the shell. */
  class Image extends Resource {
    /** `rgba` holds width * height * 4 bytes, row by row. */
    static new(rgba: Bytes, width: number, height: number): Promise<Image>;
    /** Encoded images are not decoded in this build: rejects. */
    static fromBytes(bytes: Bytes): Promise<Image>;
    /** Encoded images are not decoded in this build: rejects. */
    static fromPath(path: string): Promise<Image>;
    rgba(): Promise<Uint8Array>;
    size(): Promise<{ width: number; height: number }>;
  }

  /** An image by id, or raw pixels for the shell to check. */
  type ImageLike = Image | number | { rgba: Bytes; width: number; height: number };

  interface ImageApi {
    Image: typeof Image;
    transformImage(image: ImageLike | null | undefined): number | { rgba: Bytes; width: number; height: number } | null;
  }

  // ---- menu ------------------------------------------------------------------

  type ItemKind = 'Menu' | 'MenuItem' | 'Predefined' | 'Submenu' | 'Check' | 'Icon';

  interface AboutMetadata {
    name?: string;
    comments?: string;
  }

  type PredefinedItem =
    | 'Separator'
    | 'Copy'
    | 'Cut'
    | 'Paste'
    | 'SelectAll'
    | 'Undo'
    | 'Redo'
    | 'Minimize'
    | 'Maximize'
    | 'Zoom'
    | 'Fullscreen'
    | 'Hide'
    | 'HideOthers'
    | 'ShowAll'
    | 'CloseWindow'
    | 'Quit'
    | 'About'
    | 'Services'
    | 'BringAllToFront'
    | 'Window'
    | { About: AboutMetadata | null };

  interface MenuItemOptions {
    /** Given back to `action`; made up by the shell when absent. */
    id?: string;
    /** "&" marks a mnemonic and is not shown ("&&" shows "&"). */
    text?: string;
    enabled?: boolean;
    /** Modifiers, then one key: "CmdOrCtrl+Shift+N", "F11". */
    accelerator?: string | null;
    /** Runs with the item's id when the user chooses it. */
    action?: (id: string) => void;
  }

  interface CheckMenuItemOptions extends MenuItemOptions {
    checked?: boolean;
  }

  interface IconMenuItemOptions extends MenuItemOptions {
    icon?: ImageLike | null;
  }

  interface PredefinedMenuItemOptions {
    item: PredefinedItem;
    text?: string;
    enabled?: boolean;
  }

  interface SubmenuOptions {
    id?: string;
    text?: string;
    enabled?: boolean;
    items?: MenuItemLike[];
  }

  interface MenuOptions {
    id?: string;
    items?: MenuItemLike[];
  }

  /**
   * An item of a menu: an existing object, its [rid, kind], or the options
   * of a new one (whose kind is `kind`, else guessed from its options).
   */
  type MenuItemLike =
    | MenuItemBase
    | [number, ItemKind]
    | ((MenuItemOptions | CheckMenuItemOptions | IconMenuItemOptions | PredefinedMenuItemOptions | SubmenuOptions) & {
        kind?: ItemKind;
      });

  type MenuObject = Menu | MenuItem | PredefinedMenuItem | Submenu | CheckMenuItem | IconMenuItem;

  /** A position in the window's webview; {x, y} counts in logical points. */
  type MenuPosition = LogicalPosition | PhysicalPosition | { x: number; y: number };

  abstract class MenuItemBase extends Resource {
    get id(): string;
    get kind(): ItemKind;
  }

  abstract class LabelledItem extends MenuItemBase {
    text(): Promise<string>;
    setText(text: string): Promise<void>;
    isEnabled(): Promise<boolean>;
    setEnabled(enabled: boolean): Promise<void>;
  }

  class MenuItem extends LabelledItem {
    static new(options?: MenuItemOptions): Promise<MenuItem>;
    setAccelerator(accelerator: string | null): Promise<void>;
  }

  class CheckMenuItem extends LabelledItem {
    static new(options?: CheckMenuItemOptions): Promise<CheckMenuItem>;
    setAccelerator(accelerator: string | null): Promise<void>;
    isChecked(): Promise<boolean>;
    setChecked(checked: boolean): Promise<void>;
  }

  class IconMenuItem extends LabelledItem {
    static new(options?: IconMenuItemOptions): Promise<IconMenuItem>;
    setAccelerator(accelerator: string | null): Promise<void>;
    setIcon(icon: ImageLike | null): Promise<void>;
  }

  class PredefinedMenuItem extends LabelledItem {
    static new(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem>;
  }

  /** The item-list commands of menus and submenus. */
  interface ItemList {
    append(items: MenuItemLike | MenuItemLike[]): Promise<void>;
    prepend(items: MenuItemLike | MenuItemLike[]): Promise<void>;
    insert(items: MenuItemLike | MenuItemLike[], position: number): Promise<void>;
    remove(item: MenuItemBase): Promise<void>;
    /** The removed item, or null past the end. */
    removeAt(position: number): Promise<MenuObject | null>;
    items(): Promise<MenuObject[]>;
    /** The direct item with that id, or null. */
    get(id: string): Promise<MenuObject | null>;
    /**
     * Shows the menu as a context menu: at a position in the window's
     * webview (null: at the pointer), in a window (null: this page's).
     */
    popup(at?: MenuPosition | null, window?: Window | string | null): Promise<void>;
  }

  interface Submenu extends ItemList {}
  class Submenu extends LabelledItem {
    static new(options?: SubmenuOptions): Promise<Submenu>;
    /** No system Window menu exists on Linux: the submenu stays as it is. */
    setAsWindowsMenuForNSApp(): Promise<void>;
    /** No system Help menu exists on Linux: the submenu stays as it is. */
    setAsHelpMenuForNSApp(): Promise<void>;
  }

  interface Menu extends ItemList {}
  class Menu extends MenuItemBase {
    static new(options?: MenuOptions): Promise<Menu>;
    /** The platform's default menu bar. */
    static default(): Promise<Menu>;
    /** Makes it the application's menu bar; resolves to the one it replaced. */
    setAsAppMenu(): Promise<Menu | null>;
    /** Makes it a window's menu bar; resolves to that window's previous one. */
    setAsWindowMenu(window?: Window | string | null): Promise<Menu | null>;
  }

  interface MenuApi {
    Menu: typeof Menu;
    MenuItem: typeof MenuItem;
    Submenu: typeof Submenu;
    CheckMenuItem: typeof CheckMenuItem;
    IconMenuItem: typeof IconMenuItem;
    PredefinedMenuItem: typeof PredefinedMenuItem;
    itemFromKind(kind: ItemKind): (abstract new (rid: number, id: string) => MenuObject) | undefined;
  }

  // ---- mocks -----------------------------------------------------------------

  interface MocksApi {
    /** Answers every call of the page API with `handler` instead of the shell. */
    mockIPC(handler: (cmd: string, args: InvokeArgs, options?: InvokeOptions) => unknown): void;
    /** Pretends this page lives in the window `current`. */
    mockWindows(current: string, ...others: string[]): void;
    clearMocks(): void;
  }

  // ---- path ------------------------------------------------------------------

  enum BaseDirectory {
    Audio = 1,
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Document = 6,
    Download = 7,
    Picture = 8,
    Public = 9,
    Video = 10,
    Resource = 11,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Executable = 19,
    Font = 20,
    Home = 21,
    Runtime = 22,
    Template = 23,
  }

  /** Rejections: "unknown path" for a directory this system does not have. */
  interface PathApi {
    BaseDirectory: typeof BaseDirectory;
    resolveDirectory(directory: BaseDirectory, path?: string | null): Promise<string>;
    appConfigDir(): Promise<string>;
    appDataDir(): Promise<string>;
    appLocalDataDir(): Promise<string>;
    appCacheDir(): Promise<string>;
    appLogDir(): Promise<string>;
    audioDir(): Promise<string>;
    cacheDir(): Promise<string>;
    configDir(): Promise<string>;
    dataDir(): Promise<string>;
    localDataDir(): Promise<string>;
    desktopDir(): Promise<string>;
    documentDir(): Promise<string>;
    downloadDir(): Promise<string>;
    executableDir(): Promise<string>;
    fontDir(): Promise<string>;
    homeDir(): Promise<string>;
    pictureDir(): Promise<string>;
    publicDir(): Promise<string>;
    resourceDir(): Promise<string>;
    runtimeDir(): Promise<string>;
    templateDir(): Promise<string>;
    videoDir(): Promise<string>;
    tempDir(): Promise<string>;
    /** A packaged resource: ".." becomes "_up_", a leading "/" "_root_". */
    resolveResource(path: string): Promise<string>;
    /** "/" */
    sep(): string;
    /** ":" */
    delimiter(): string;
    resolve(...paths: string[]): Promise<string>;
    normalize(path: string): Promise<string>;
    join(...paths: string[]): Promise<string>;
    dirname(path: string): Promise<string>;
    extname(path: string): Promise<string>;
    basename(path: string, ext?: string): Promise<string>;
    isAbsolute(path: string): Promise<boolean>;
  }

  // ---- tray ------------------------------------------------------------------

  interface TrayIconOptions {
    id?: string;
    icon?: ImageLike | null;
    menu?: Menu | Submenu | null;
    tooltip?: string;
    title?: string;
    tempDirPath?: string;
    iconAsTemplate?: boolean;
    menuOnLeftClick?: boolean;
    action?: (event: unknown) => void;
  }

  /** This build has no tray: every command rejects with "plugin tray not found". */
  class TrayIcon extends Resource {
    constructor(rid: number, id: string);
    id: string;
    static new(options?: TrayIconOptions): Promise<TrayIcon>;
    static getById(id: string): Promise<TrayIcon | null>;
    static removeById(id: string): Promise<void>;
    setIcon(icon: ImageLike | null): Promise<void>;
    setMenu(menu: Menu | Submenu | null): Promise<void>;
    setTooltip(tooltip: string | null): Promise<void>;
    setTitle(title: string | null): Promise<void>;
    setVisible(visible: boolean): Promise<void>;
    setTempDirPath(path: string | null): Promise<void>;
    setIconAsTemplate(asTemplate: boolean): Promise<void>;
    setIconWithAsTemplate(icon: ImageLike | null, asTemplate: boolean): Promise<void>;
    setShowMenuOnLeftClick(onLeft: boolean): Promise<void>;
  }

  interface TrayApi {
    TrayIcon: typeof TrayIcon;
  }

  // ---- process ---------------------------------------------------------------

  interface ProcessApi {
    /** Ends the application with `code` (default 0). */
    exit(code?: number): Promise<void>;
    relaunch(): Promise<void>;
  }

  // ---- shell -----------------------------------------------------------------

  interface ShellApi {
    /** Opens a link or file with the system's default handler, or `openWith`. */
    open(path: string, openWith?: string | null): Promise<void>;
  }

  // ---- updater ---------------------------------------------------------------

  interface CheckOptions {
    headers?: HeadersInit;
    /** Milliseconds. */
    timeout?: number;
    proxy?: string;
    target?: string;
    allowDowngrades?: boolean;
  }

  interface DownloadOptions {
    headers?: HeadersInit;
    timeout?: number;
  }

  type DownloadEvent =
    | { event: 'Started'; data: { contentLength: number | null } }
    | { event: 'Progress'; data: { chunkLength: number } }
    | { event: 'Finished' };

  interface UpdateMetadata {
    rid: number;
    currentVersion: string;
    version: string;
    date: string | null;
    body: string | null;
    rawJson: unknown;
  }

  class Update extends Resource {
    constructor(metadata: UpdateMetadata);
    available: boolean;
    currentVersion: string;
    version: string;
    date: string | null;
    body: string | null;
    rawJson: unknown;
    downloadedBytes: Resource | undefined;
    download(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>;
    install(): Promise<void>;
    downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: DownloadOptions): Promise<void>;
  }

  interface UpdaterApi {
    check(options?: CheckOptions): Promise<Update | null>;
    Update: typeof Update;
  }

  // ---- the page API object -----------------------------------------------------

  interface Api {
    app: AppApi;
    core: Core;
    dpi: Dpi;
    event: EventApi;
    image: ImageApi;
    menu: MenuApi;
    mocks: MocksApi;
    path: PathApi;
    tray: TrayApi;
    webview: WebviewApi;
    webviewWindow: WebviewWindowApi;
    window: WindowApi;
    readonly process: ProcessApi;
    readonly shell: ShellApi;
    readonly updater: UpdaterApi;
  }

  // ---- the bridge object -------------------------------------------------------

  interface BridgeMessage {
    cmd: string;
    callback: number;
    error: number;
    payload: InvokeArgs;
    options?: InvokeOptions;
  }

  interface Bridge {
    /** Per-plugin data of the page scripts; the path family publishes sep and delimiter. */
    plugins: { path?: { readonly sep: '/'; readonly delimiter: ':' }; [plugin: string]: unknown };
    metadata: {
      currentWindow: { label: string };
      currentWebview: { label: string };
    };
    readonly os: string;
    readonly channelFetchCommand: string;
    readonly callbacks: Map<number, (data: unknown) => unknown>;
    transformCallback<T = unknown>(callback?: (response: T) => void, once?: boolean): number;
    unregisterCallback(id: number): void;
    runCallback(id: number, data: unknown): void;
    invoke<T = unknown>(cmd: string, payload?: InvokeArgs, options?: InvokeOptions): Promise<T>;
    convertFileSrc(filePath: string, protocol?: string): string;
    ipc(message: BridgeMessage): void;
    postMessage(message: BridgeMessage): void;
  }

  interface EventsHelper {
    unregisterListener(event: string, eventId: number): void;
  }
}

interface Window {
  /** The page API; absent outside the shell. */
  readonly __PENSLY__?: Pensly.Api;
  readonly __PENSLY_BRIDGE__?: Pensly.Bridge;
  /** true inside the shell. */
  readonly __PENSLY_SHELL__?: true;
  readonly __PENSLY_EVENTS__?: Pensly.EventsHelper;
}
