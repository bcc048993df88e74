// Keeps the support library non-empty while no fixture writer exists yet.
