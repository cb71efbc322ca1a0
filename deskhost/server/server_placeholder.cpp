// Placeholder until the server core lands.
