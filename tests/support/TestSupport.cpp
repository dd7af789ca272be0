// Shared test doubles and fixtures for the library's tests.
