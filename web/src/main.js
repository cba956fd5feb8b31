// Start-up: the entry point of the page's script.
