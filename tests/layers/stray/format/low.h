// A format header on its own.
