// Placeholder until the primitives land.
