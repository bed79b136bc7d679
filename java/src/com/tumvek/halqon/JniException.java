package com.tumvek.halqon;

/** A failure of the bridge itself: start-up, conversion of the input or of the results. */
public class JniException extends Exception {
    private static final long serialVersionUID = 1L;

    public JniException(String message) {
        super(message);
    }

    public JniException(String message, Throwable cause) {
        super(message, cause);
    }
}
