// Placeholder until the shared records land.
