// Placeholder so the target has a source until its first real file lands; delete it then.
