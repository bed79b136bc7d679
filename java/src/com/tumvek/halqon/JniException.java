package com.tumvek.halqon;

/** A failure of the bridge itself: start-up, conversion of the input or of the results. */
public class JniException extends Exception {
    private static final long serialVersionUID = 1L;

    /**
     * A failure without a cause.
     *
     * @param message what failed
     */
    public JniException(String message) {
        super(message);
    }

    /**
     * A failure caused by a Java exception raised inside the bridge.
     *
     * @param message what failed
     * @param cause the exception the host raised
     */
    public JniException(String message, Throwable cause) {
        super(message, cause);
    }
}
