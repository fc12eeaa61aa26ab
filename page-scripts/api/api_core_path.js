// The page API's path member: the user's standard directories and path
// arithmetic done by the shell, with "/" as the separator.
(function () {
  'use strict';
  const api = window.__PENSLY__;
  const bridge = window.__PENSLY_BRIDGE__;
  if (!api || !api.core) return;
  const invoke = (cmd, args) => api.core.invoke(cmd, args);

  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory, path) {
    const args = { directory };
    if (path !== undefined && path !== null) args.path = path;
    return invoke('plugin:path|resolve_directory', args);
  }

  const directory = (kind) => () => resolveDirectory(kind);

  // Published by the path family's own script; these are the values on this
  // system should it be missing.
  const published = (bridge && bridge.plugins && bridge.plugins.path) || {};
  const sep = () => published.sep || '/';
  const delimiter = () => published.delimiter || ':';

  Object.assign(api.path, {
    BaseDirectory,
    resolveDirectory,
    appConfigDir: directory(BaseDirectory.AppConfig),
    appDataDir: directory(BaseDirectory.AppData),
    appLocalDataDir: directory(BaseDirectory.AppLocalData),
    appCacheDir: directory(BaseDirectory.AppCache),
    appLogDir: directory(BaseDirectory.AppLog),
    audioDir: directory(BaseDirectory.Audio),
    cacheDir: directory(BaseDirectory.Cache),
    configDir: directory(BaseDirectory.Config),
    dataDir: directory(BaseDirectory.Data),
    localDataDir: directory(BaseDirectory.LocalData),
    desktopDir: directory(BaseDirectory.Desktop),
    documentDir: directory(BaseDirectory.Document),
    downloadDir: directory(BaseDirectory.Download),
    executableDir: directory(BaseDirectory.Executable),
    fontDir: directory(BaseDirectory.Font),
    homeDir: directory(BaseDirectory.Home),
    pictureDir: directory(BaseDirectory.Picture),
    publicDir: directory(BaseDirectory.Public),
    resourceDir: directory(BaseDirectory.Resource),
    runtimeDir: directory(BaseDirectory.Runtime),
    templateDir: directory(BaseDirectory.Template),
    videoDir: directory(BaseDirectory.Video),
    tempDir: directory(BaseDirectory.Temp),
    resolveResource: (path) => resolveDirectory(BaseDirectory.Resource, path),
    sep,
    delimiter,
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (path) => invoke('plugin:path|normalize', { path }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    dirname: (path) => invoke('plugin:path|dirname', { path }),
    extname: (path) => invoke('plugin:path|extname', { path }),
    basename: (path, ext) => invoke('plugin:path|basename', ext === undefined ? { path } : { path, ext }),
    isAbsolute: (path) => invoke('plugin:path|is_absolute', { path }),
  });
})();
