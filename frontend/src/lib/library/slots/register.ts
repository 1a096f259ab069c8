// The modules that fill the pipeline configuration window's slots register
// here (see ../slots.ts); the window's route imports this file first.
export {};
