// Placeholder until the test fixtures land.
